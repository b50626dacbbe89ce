// tovrin-cli with whole disks: `partitions`, --partition on every command,
// the one NTFS partition taken without it, the words for a lack of rights,
// and the target check of recover and extract on loop devices and ntfs-3g
// mounts (root only).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/MountedVolume.h"
#include "tests/support/ProgramForUser.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::FixtureDisk;
using test::FixtureDiskLayout;
using test::RunCli;

// The expected label fields come from the fixture volumes themselves, so the tables below follow
// the fixtures if their labels change.
std::string Label(const std::string& fixture) {
  return GetDriveVolumeName(test::FixtureImage(fixture));
}

TEST(CliPartitions, EveryPartitionAsLinuxNumbersIt) {
  // There are six tab-separated fields; a partition with no label ends its row in a tab, giving an
  // empty last field.
  const std::string header = "partition\tstart\tbytes\ttype\tntfs\tlabel\n";
  const std::string basic = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 Microsoft basic data";
  const std::string linux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4 Linux filesystem";
  const std::string demo = Label("demo-volume");
  // In the MBR case, partition 3 is an extended one from 18 MiB (18874368) for 9 MiB. Logical
  // partition 5 sits 1 MiB inside it, at 19 MiB (19922944), for 8 MiB. Numbering logical
  // partitions from 5 leaves no partition 4. The GPT cases keep the same byte offsets; the
  // 4096-byte one puts the sectors-4k volume in partition 1.
  const struct {
    FixtureDiskLayout layout;
    std::string summary;
    std::string rows;
  } cases[] = {
      {FixtureDiskLayout::Mbr, "MBR, 512-byte sectors, 4 partitions",
       "1\t1048576\t16777216\t0x07 NTFS/exFAT\tyes\t" + Label("names") +
           "\n"
           "2\t17825792\t1048576\t0x83 Linux\tno\t\n"
           "3\t18874368\t9437184\t0x05 extended\tno\t\n"
           "5\t19922944\t8388608\t0x07 NTFS/exFAT\tyes\t" +
           demo + "\n"},
      {FixtureDiskLayout::Gpt, "GPT, 512-byte sectors, 3 partitions",
       "1\t1048576\t16777216\t" + basic + "\tyes\t" + Label("names") + "\n2\t17825792\t1048576\t" +
           linux + "\tno\t\n3\t19922944\t8388608\t" + basic + "\tyes\t" + demo + "\n"},
      {FixtureDiskLayout::Gpt4096, "GPT, 4096-byte sectors, 3 partitions",
       "1\t1048576\t16777216\t" + basic + "\tyes\t" + Label("sectors-4k") +
           "\n2\t17825792\t1048576\t" + linux + "\tno\t\n3\t19922944\t8388608\t" + basic +
           "\tyes\t" + demo + "\n"},
  };
  for (const auto& c : cases) {
    const FixtureDisk disk = test::MakeFixtureDisk(c.layout);
    // GTEST_SKIP returns from the test, so the cases after one with a missing fixture are skipped
    // with it.
    if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
    const auto result = RunCli({"partitions", disk.file.Path()});
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, header + c.rows);
    // The table summary goes to stderr after the path, without the tovrin-cli prefix; stdout holds
    // only the header and the rows.
    EXPECT_EQ(result.err, disk.file.Path() + ": " + c.summary + "\n");
  }
}

TEST(CliPartitions, WhatHoldsNoTable) {
  test::TempDir dir;
  // 64 KiB of zeros is readable but has nothing in sector 0 to call a table.
  test::WriteWholeFile(dir / "zeros.img", std::vector<uint8_t>(1 << 16, 0));
  const std::string volume = test::FixtureImage("names");
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {volume, volume + " is an NTFS volume itself, with no partition table"},
      {dir / "zeros.img", dir / "zeros.img holds no partition table"},
      {dir / "absent.img", "cannot open " + dir / "absent.img: No such file or directory"},
  };
  // Each case fails with exit 1 and nothing on stdout.
  for (const auto& c : cases) {
    const auto result = RunCli({"partitions", c.path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tovrin-cli: " + c.err + "\n");
  }
}

class CliWithDisk : public testing::Test {
 protected:
  void SetUp() override {
    disk_ = test::MakeFixtureDisk(FixtureDiskLayout::Mbr);
    // GTEST_SKIP in SetUp skips the test body too.
    if (disk_.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
    path_ = disk_.file.Path();
  }
  // Holds the disk file for the test's lifetime; path_ is its path.
  FixtureDisk disk_;
  std::string path_;
};

TEST_F(CliWithDisk, EveryCommandReadsThePartitionItIsGiven) {
  const std::string names = test::FixtureImage("names");
  const std::string demo = test::FixtureImage("demo-volume");
  // Partition 5 of the MBR disk holds the demo-volume fixture, so the partition's scan must equal
  // the scan of that image alone.
  const auto plainScan = RunCli({"scan", demo});
  const auto scan = RunCli({"scan", path_, "--partition", "5"});
  EXPECT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_EQ(scan.out, plainScan.out);
  // Here --partition comes before VOLUME, where the other commands give it after.
  const auto info = RunCli({"info", "--partition", "1", path_});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out, RunCli({"info", names}).out);

  test::TempDir out;
  const std::vector<test::TruthRow> rows =
      test::DeletedRowsInWalkOrder(test::FixtureTruthPath("demo-volume"));
  ASSERT_FALSE(rows.empty());
  const test::TruthRow& row = rows.front();
  // A location from the demo volume's truth table works unchanged on the disk, so locations are
  // counted within the partition, not from the disk's start.
  const auto extract = RunCli({"extract", path_, row.location, out / "one", "--partition", "5"});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(test::Sha256OfFile(out / "one"), row.sha256);

  // The location given after the target limits the restore to that one file.
  const auto recover = RunCli({"recover", path_, out / "all", "--partition", "5", row.location});
  EXPECT_EQ(recover.exitCode, 0) << recover.err;
  EXPECT_NE(recover.out.find("restored 1 of 1 files"), std::string::npos) << recover.out;
}

TEST_F(CliWithDisk, WithoutAPartitionTheOnlyNtfsOneOrAChoice) {
  const std::string names = Label("names");
  const std::string demo = Label("demo-volume");
  // Exit 1 is for input the command cannot use, and exit 2 for a malformed command line. The
  // partitions listed for 9 include the extended partition 3 and skip 4, a number no partition
  // has.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"scan", path_},
       1,
       "tovrin-cli: " + path_ + " holds 2 NTFS partitions: 1 (" + names + "), 5 (" + demo +
           "); choose one with --partition N\n"},
      {{"info", path_, "--partition", "9"},
       1,
       "tovrin-cli: " + path_ + " has no partition 9 (its partitions: 1, 2, 3, 5)\n"},
      {{"info", path_, "--partition", "2"},
       1,
       "tovrin-cli: " + path_ + " partition 2 is not an NTFS volume\n"},
      {{"info", test::FixtureImage("names"), "--partition", "1"},
       1,
       "tovrin-cli: " + test::FixtureImage("names") +
           " is an NTFS volume itself, with no partition table; leave out --partition\n"},
      {{"scan", path_, "--partition", "0"},
       2,
       "tovrin-cli: --partition 0: not a partition number\n"},
      {{"info", path_, "--partition"},
       2,
       "tovrin-cli: --partition needs a number N (tovrin-cli partitions DISK lists them)\n"},
      {{"info", path_, "--allow-same-volume"},
       2,
       "tovrin-cli: unknown option --allow-same-volume\n"
       "tovrin-cli: usage: tovrin-cli info VOLUME [--partition N] [--mapfile FILE]\n"},
  };
  for (const auto& c : cases) {
    // The command and the last argument tell the cases apart.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto result = RunCli(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
  }

  // With partition 1's signature gone, partition 5 is the only NTFS one.
  std::vector<uint8_t> bytes = test::ReadWholeFile(path_);
  // Offset 3 of an NTFS boot sector begins its "NTFS" signature. Lowercasing the N leaves
  // partition 1 unrecognized while partition 5 keeps its own signature.
  bytes[static_cast<size_t>(disk_.volumes[0].firstByte) + 3] = 'n';
  test::WriteWholeFile(path_, bytes);
  const auto only = RunCli({"info", path_});
  EXPECT_EQ(only.exitCode, 0);
  // With a single NTFS partition, the choice is made without --partition and reported on stderr,
  // with exit 0.
  EXPECT_EQ(only.err,
            "tovrin-cli: " + path_ + ": partition 5, the only NTFS partition of its MBR table\n");
  EXPECT_EQ(only.out, RunCli({"info", test::FixtureImage("demo-volume")}).out);
}

TEST(CliDisk, ABackupGptIsSaidToBeUsed) {
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Gpt);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  std::vector<uint8_t> bytes = test::ReadWholeFile(disk.file.Path());
  // The primary GPT header sits at LBA 1, byte 512 with 512-byte sectors. Flipping a bit of its
  // byte 40, in the first-usable-LBA field, changes bytes its CRC covers, so the CRC no longer
  // matches.
  bytes[512 + 40] ^= 1;
  test::WriteWholeFile(disk.file.Path(), bytes);
  const auto result = RunCli({"scan", disk.file.Path(), "--partition", "3"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, RunCli({"scan", test::FixtureImage("demo-volume")}).out);
  // rfind at position 0 matches only at the start, so the note must be stderr's first line. A
  // backup header in LBA 57343, the disk's last sector, makes the disk 57344 sectors long, 28 MiB.
  EXPECT_EQ(result.err.rfind("tovrin-cli: " + disk.file.Path() +
                                 ": the primary GPT header (LBA 1, 512-byte sectors) fails its "
                                 "CRC; the backup at LBA 57343 is used\n",
                             0),
            0u)
      << result.err;
}

TEST(CliDisk, ABrokenGptBehindAProtectiveMbrIsSaid) {
  // Both GPT headers fail their CRC: the commands that take a VOLUME say
  // what they found of a table before the path is found to be no volume
  // (they used to say only that), as partitions does.
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Gpt);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  const std::string path = disk.file.Path();
  std::vector<uint8_t> bytes = test::ReadWholeFile(path);
  bytes[512 + 40] ^= 1;
  // The backup header is in the disk's last 512-byte sector; flipping the same byte 40 there means
  // neither header checks out.
  bytes[bytes.size() - 512 + 40] ^= 1;
  test::WriteWholeFile(path, bytes);
  // Both notes come before the final verdict, in this order, for each command.
  const std::string notes =
      "tovrin-cli: " + path + ": sector 0 holds a protective MBR for a GPT\n" +
      "tovrin-cli: " + path +
      ": no usable GPT header: the one at LBA 1 fails its CRC, and no backup at the " +
      "disk's end checks out\n";
  for (const std::string command : {"info", "scan"}) {
    SCOPED_TRACE(command);
    const auto result = RunCli({command, path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, notes + "tovrin-cli: " + path + " is not an NTFS volume\n");
  }
  const auto partitions = RunCli({"partitions", path});
  EXPECT_EQ(partitions.exitCode, 1);
  // partitions ends with its own verdict, after the same notes.
  EXPECT_EQ(partitions.err, notes + "tovrin-cli: " + path + " holds no partition table\n");
}

TEST(CliDisk, APackedFileIsToBeUnpackedFirst) {
  test::TempDir dir;
  // This is the fixture's own gzip file; the other three files are written below from just their
  // leading bytes.
  const std::string gz = test::FixturesDir() + "/demo-volume.img.gz";
  // Each suggested command names its output the way the format's tool does. gzip and xz drop their
  // suffix, a gzip file named without .gz gets .img added, and the zip file is given to unzip as
  // it stands.
  const struct {
    std::string path;
    std::vector<uint8_t> start;  // written there, unless empty
    std::string err;
  } cases[] = {
      {gz,
       {},
       gz + " is a gzip file, not a volume: unpack it first (gzip -dc " + gz + " > " +
           test::FixturesDir() + "/demo-volume.img)"},
      {dir / "disk.xz",
       {0xFD, '7', 'z', 'X', 'Z', 0},
       dir / "disk.xz is an xz file, not a volume: unpack it first (xz -dc " + dir / "disk.xz > " +
           dir / "disk)"},
      {dir / "disk.zip",
       {'P', 'K', 3, 4},
       dir / "disk.zip is a zip file, not a volume: unpack it first (unzip " + dir / "disk.zip)"},
      {dir / "image",
       {0x1F, 0x8B},
       dir / "image is a gzip file, not a volume: unpack it first (gzip -dc " + dir / "image > " +
           dir / "image.img)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty start leaves the file as it is, here the fixture .gz.
    if (!c.start.empty()) {
      std::vector<uint8_t> bytes = c.start;
      // The file is padded with zeros to 64 KiB, so only its leading bytes mark the format.
      bytes.resize(1 << 16);
      test::WriteWholeFile(c.path, bytes);
    }
    // Each of the four commands, extract included, must refuse with the same single line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"scan", c.path},
                                                 {"info", c.path},
                                                 {"partitions", c.path},
                                                 {"extract", c.path, "0x4000", dir / "out"}}) {
      SCOPED_TRACE(args[0]);
      const auto result = RunCli(args);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, "tovrin-cli: " + c.err + "\n");
    }
  }
}

TEST(CliDisk, EveryEntryOfOneVolumeIsListedWithItsLabel) {
  // 256 GPT entries name the same volume, whose MFT map goes on through a
  // large attribute list: each command reads the label once at most (they
  // used to read it, through the whole list, for every entry).
  const test::TempFile disk = test::OneVolumeInEveryEntry(256, 256 << 10, u"Behind");
  const auto partitions = RunCli({"partitions", disk.Path()});
  EXPECT_EQ(partitions.exitCode, 0) << partitions.err;
  const auto rows = test::TabSeparatedLines(partitions.out);
  // 257 rows: the header and one per entry.
  ASSERT_EQ(rows.size(), 257u);
  // Every entry, the 256th included, carries the label.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), "Behind") << i;
  const auto choice = RunCli({"info", disk.Path()});
  EXPECT_EQ(choice.exitCode, 1);
  // Without --partition, the choice lists all 256 NTFS entries with their label.
  EXPECT_NE(choice.err.find("holds 256 NTFS partitions: 1 (Behind), 2 (Behind)"), std::string::npos)
      << choice.err;
  // The last entry also opens as the volume.
  const auto info = RunCli({"info", disk.Path(), "--partition", "256"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out.rfind("Label: Behind\n", 0), 0u) << info.out;
}

TEST(CliRights, AVolumeThatMayNotBeReadSaysWhatToDo) {
  test::TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string volume = dir / "volume.img";
  test::WriteWholeFile(volume, test::ReadWholeFile(test::FixtureImage("names")));
  std::string wrapper;
  std::string program = TOVRIN_CLI;
  std::optional<test::ProgramForUser> nobodys;
  // Mode bits do not stop root, so as root the run drops to uid and gid 65534 through setpriv, and
  // mode 0600 on a file root owns shuts that user out. As any other user, mode 0 shuts out the
  // owner.
  if (::geteuid() == 0) {
    if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    // The checkout may lie where nobody cannot enter: a copy, then.
    nobodys.emplace(TOVRIN_CLI, 65534, 65534);
    // An empty path skips the test, with the reason Why() gives.
    if (nobodys->Path().empty()) GTEST_SKIP() << nobodys->Why();
    program = nobodys->Path();
    ASSERT_EQ(::chmod(volume.c_str(), 0600), 0);
    wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  } else {
    ASSERT_EQ(::chmod(volume.c_str(), 0), 0);
  }
  // Each command gives the same one-line hint, with exit 1.
  for (const char* command : {"info", "scan", "partitions"}) {
    const auto result = test::RunProgramThrough(program, wrapper, {command, volume});
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_EQ(result.err, "tovrin-cli: cannot open " + volume +
                              ": permission denied: run as root or join the disk group\n")
        << command;
  }
}

class CliMountedVolume : public test::MountedFixtureVolume {};

TEST_F(CliMountedVolume, ARestoreOntoTheScannedVolumeIsRefused) {
  // The device and the mount both show the fixture volume, and image_ is the file behind the
  // device.
  const std::string device = loop_->Path();
  const std::string target = mount_->Path() + "/restored";
  // Listed first: reading the directory may update its access time on the device.
  const std::vector<std::string> listing = test::ListDir(mount_->Path());
  const std::string before = test::Sha256OfFile(device);
  // What the device holds reaches the image file once written back.
  ::sync();
  const std::string imageBefore = test::Sha256OfFile(image_);
  const std::string location =
      test::DeletedRowsInWalkOrder(test::FixtureTruthPath("names")).front().location;
  // The mount's path through a name that is not there: "x/.." leads back
  // where x would be made. Such a target used to be judged at the directory
  // above the mount, and was made on the volume.
  const std::string above = mount_->Path().substr(0, mount_->Path().rfind('/'));
  // For a mount at /t/mnt, above is /t and throughMissing is /t/x/../mnt; ListDir(above) is later
  // expected to hold only mnt.
  const std::string throughMissing = above + "/x/../" + mount_->Path().substr(above.size() + 1);
  // Each form aims a written file at the mounted volume: through the device, through the image
  // behind it, by extract, by the manifest alone, and through the path with the missing x.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"recover", device, target},
        std::vector<std::string>{"recover", image_, target, "--match", "txt"},
        std::vector<std::string>{"extract", device, location, target},
        // The manifest is written as well: on the volume, it is refused too.
        std::vector<std::string>{"recover", device, dir_ / "beside", "--manifest",
                                 mount_->Path() + "/manifest.tsv"},
        std::vector<std::string>{"recover", image_, throughMissing + "/restored"},
        std::vector<std::string>{"recover", image_, dir_ / "x/t", "--manifest",
                                 throughMissing + "/m.tsv"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const auto result = RunCli(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("restoring there would overwrite the deleted files being restored"),
              std::string::npos)
        << result.err;
    // Checked after every case, so a refused run that still wrote anything shows up at that case.
    EXPECT_EQ(test::Sha256OfFile(device), before) << "the device's bytes are unchanged";
    EXPECT_EQ(test::ListDir(mount_->Path()), listing) << "nothing made on the volume";
  }
  ::sync();
  EXPECT_EQ(test::Sha256OfFile(image_), imageBefore) << "the image is unchanged";
  // x would exist only if a target through throughMissing had been made.
  EXPECT_EQ(test::ListDir(above), std::vector<std::string>{"mnt"}) << "x is not made either";
  // The recover targets beside and x/t were not made either, so the refusal comes before anything
  // is created.
  EXPECT_EQ(test::ListDir(dir_.Path()), std::vector<std::string>{"names.img"});

  // A target off the volume is accepted without a warning.
  const auto elsewhere = RunCli({"recover", device, dir_ / "out"});
  EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err.find("warning"), std::string::npos) << elsewhere.err;

  // Told, the user may go on.
  const auto allowed = RunCli({"extract", device, location, target, "--allow-same-volume"});
  EXPECT_EQ(allowed.err.rfind("tovrin-cli: warning: ", 0), 0u) << allowed.err;
  EXPECT_EQ(allowed.err.find("would overwrite"), std::string::npos) << allowed.err;
}

TEST(CliSameDisk, AnotherPartitionOfTheScannedDiskIsAWarning) {
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  test::LoopDevice loop(disk.file.Path());
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  if (!loop.AddPartitionNodes()) GTEST_SKIP() << loop.Why();
  test::NtfsMount mount(loop.PartitionPath(5));
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  // Partition 1 is read while the target is on partition 5 of the same disk. The result is a
  // warning naming the partition device the target lies on, with exit 0.
  const auto result = RunCli({"recover", loop.Path(), mount.Path() + "/out", "--partition", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(
      result.err.rfind(
          "tovrin-cli: warning: " + mount.Path() + "/out lies on " + loop.PartitionPath(5), 0),
      0u)
      << result.err;
  // Partition 1 holds the names fixture, so every deleted file of its truth table is expected to
  // be restored.
  const size_t deleted = test::DeletedRowsInWalkOrder(test::FixtureTruthPath("names")).size();
  EXPECT_NE(result.out.find("restored " + std::to_string(deleted) + " of "), std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace tovrin
