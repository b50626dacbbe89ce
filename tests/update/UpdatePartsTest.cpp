/*
 * Tests the update's separate pieces: signature checking against whichever release key is trusted,
 * the rule for when the running program may be replaced, installing a new executable into the
 * working directory, and the HTTP client against the loopback server. The signature test swaps the
 * trusted key and puts the production key back at its end, so tests after it see the usual key.
 * Each install test runs inside its own fresh WorkingDirectory, and the HTTP tests share a fixture
 * whose server must have started before any request.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

#include "LoopbackServer.h"
#include "TestRelease.h"
#include "ui/update/HttpClient.h"
#include "ui/update/InstallUpdate.h"
#include "ui/update/ProgramPlace.h"
#include "ui/update/ReleaseSignature.h"

namespace tovrin {
namespace {

using test::LoopbackServer;
using test::ReadFile;
using test::TestReleaseKey;
using test::WorkingDirectory;
using test::WriteFile;

TEST(ReleaseSignatureTest, OnlyTheTrustedKeysSignatureOfTheSameBytes) {
  const TestReleaseKey key;
  const QByteArray content("new executable\x00\x01\x02", 17);
  const QByteArray signature = key.Sign(content);

  TestReleaseKey::TrustProductionKey();
  // The production key did not make this signature, so the same bytes must fail before the test
  // key is trusted.
  EXPECT_FALSE(ReleaseSignatureIsValid(content, signature));

  key.Trust();
  EXPECT_TRUE(ReleaseSignatureIsValid(content, signature));
  QByteArray flipped = signature;
  // Flipping the lowest bit of one byte keeps the length at 64 but must break the signature.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(ReleaseSignatureIsValid(content, flipped));
  EXPECT_FALSE(ReleaseSignatureIsValid(content + "x", signature));
  // 63 bytes here and 65 bytes below, one short and one over a detached signature, must both be
  // refused, as must an empty one.
  EXPECT_FALSE(ReleaseSignatureIsValid(content, signature.left(63)));
  EXPECT_FALSE(ReleaseSignatureIsValid(content, signature + "x"));
  EXPECT_FALSE(ReleaseSignatureIsValid(content, QByteArray()));
  // A fresh key pair signs the same content validly, just not with the trusted key.
  EXPECT_FALSE(ReleaseSignatureIsValid(content, TestReleaseKey().Sign(content)));
  TestReleaseKey::TrustProductionKey();
}

// UpdateMayReplace as a user other than root would see it: root writes
// into every directory, so as root the answer comes from a child process
// that has become nobody.
bool MayReplaceAsAUser(const ProgramPlace& program) {
  // Without root the check runs in this process. As root, the forked child drops its group before
  // its user, since after setuid it could no longer change its group, and reports by exit code: 1
  // may replace, 0 may not, 2 could not drop rights; _exit skips the exit handlers the child
  // inherited.
  if (::geteuid() != 0) return UpdateMayReplace(program);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(UpdateMayReplace(program) ? 1 : 0);
  }
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, counts as may not replace.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  EXPECT_NE(WEXITSTATUS(status), 2) << "cannot become nobody";
  return WEXITSTATUS(status) == 1;
}

TEST(ProgramPlaceTest, OnlyAnUnpackagedProgramInADirectoryTheUserCanWrite) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QByteArray root = QFile::encodeName(base.path());
  ASSERT_EQ(::chmod(root.constData(), 0755), 0);  // nobody passes through
  for (const auto& [name, mode] : {std::pair{"open", 0777}, std::pair{"closed", 0555}}) {
    const QByteArray dir = root + "/" + name;
    // mkdir's mode is cut by the umask, so chmod afterwards sets the exact mode: 0777 lets the
    // unprivileged user write into open, 0555 keeps closed read-only.
    ASSERT_EQ(::mkdir(dir.constData(), 0700), 0);
    ASSERT_EQ(::chmod(dir.constData(), mode), 0);
  }
  // The gone directory is never created, so its case checks a parent that does not exist.
  const std::string at = root.toStdString();
  const struct {
    const char* name;
    ProgramPlace program;
    bool mayReplace;
  } cases[] = {
      {"a directory the user can write", {at + "/open/tovrin", false}, true},
      {"the package's build, even there", {at + "/open/tovrin", true}, false},
      {"a directory the user cannot write", {at + "/closed/tovrin", false}, false},
      {"a directory that is not there", {at + "/gone/tovrin", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayReplaceAsAUser(c.program), c.mayReplace);
  }
  // The test program itself: built here, not for the package.
  EXPECT_FALSE(RunningProgram().packaged);
  EXPECT_TRUE(RunningProgram().path.ends_with("/tovrin_update_tests")) << RunningProgram().path;
}

TEST(InstallUpdateTest, ReplacesTheExecutableKeepingTheOldOne) {
  const WorkingDirectory dir;
  WriteFile(dir.Path("tovrin"), "old program");
  // InstallExecutable works on tovrin in the current directory, which WorkingDirectory has made
  // the fresh temporary one.
  EXPECT_EQ(InstallExecutable("new program"), InstallResult::Installed);
  EXPECT_EQ(ReadFile(dir.Path("tovrin")), "new program");
  EXPECT_EQ(ReadFile(dir.Path("tovrin.old")), "old program");
  struct stat info {};
  ASSERT_EQ(::stat("tovrin", &info), 0);
  // Masking with 07777 drops the file type bits, so only permission, setuid, setgid and sticky
  // bits are compared; the new file gets 0755 whatever mode the old one had.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(dir.Entries(), QStringList({"tovrin", "tovrin.old"}));  // no temporary file left
}

TEST(InstallUpdateTest, WithoutAnExecutableHereTheNewOneArrivesAsANewFile) {
  const WorkingDirectory dir;
  // With no tovrin present nothing is backed up, so no tovrin.old appears.
  EXPECT_EQ(InstallExecutable("new program"), InstallResult::Installed);
  EXPECT_EQ(ReadFile(dir.Path("tovrin")), "new program");
  EXPECT_EQ(dir.Entries(), QStringList({"tovrin"}));
}

TEST(InstallUpdateTest, AnExistingBackupChangesNothing) {
  const WorkingDirectory dir;
  WriteFile(dir.Path("tovrin"), "running program");
  WriteFile(dir.Path("tovrin.old"), "earlier program");
  // An existing backup stops the install before any file is touched, and no temporary file is left
  // either.
  EXPECT_EQ(InstallExecutable("new program"), InstallResult::BackupExists);
  EXPECT_EQ(ReadFile(dir.Path("tovrin")), "running program");
  EXPECT_EQ(ReadFile(dir.Path("tovrin.old")), "earlier program");
  EXPECT_EQ(dir.Entries(), QStringList({"tovrin", "tovrin.old"}));
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The server starts in the fixture's constructor; a failed start ends each test here instead of
  // sending requests nowhere.
  void SetUp() override { ASSERT_TRUE(server_.Started()); }
  QString Url(const char* name) const { return server_.BaseUrl() + "/update/" + name; }
  LoopbackServer server_;
  THttpClient client_;
  HttpLimits limits_;
};

TEST_F(HttpClientTest, ExactHeadersAndTheCookieGoesBack) {
  server_.Put("ver.txt", "x\r\n1.3.0.0\r\n");
  server_.Put("tovrin", QByteArray(100000, 'p'));
  QByteArray body;
  // The same body buffer receives both replies, so each Get must replace its content rather than
  // append to it.
  ASSERT_TRUE(client_.Get(Url("ver.txt"), limits_, body));
  EXPECT_EQ(body, "x\r\n1.3.0.0\r\n");
  ASSERT_TRUE(client_.Get(Url("tovrin"), limits_, body));
  EXPECT_EQ(body, QByteArray(100000, 'p'));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(request.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(request.HeaderCount("Accept"), 1);
    for (const char* absent :
         {"Range", "Authorization", "Proxy-Authorization", "Proxy-Connection"}) {
      EXPECT_EQ(request.HeaderCount(absent), 0) << absent;
    }
  }
  // Only the second request carries the session cookie, so client_ is expected to keep the cookie
  // handed out on its first Get and send it on the next.
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0);
  EXPECT_EQ(requests[1].Header("Cookie"), "tovrin-session=s3ss10n");
}

TEST_F(HttpClientTest, AnythingButACompleteSuccessFails) {
  QByteArray body;
  // A failed Get leaves body empty, not holding the error page.
  EXPECT_FALSE(client_.Get(Url("missing"), limits_, body));  // 404 with an error page
  EXPECT_TRUE(body.isEmpty());

  server_.Put("big", QByteArray(64 * 1024 + 1, 'b'));
  // The limit is inclusive: 65537 bytes fail and exactly 65536 succeed.
  limits_.maxBytes = 64 * 1024;
  EXPECT_FALSE(client_.Get(Url("big"), limits_, body));
  server_.Put("big", QByteArray(64 * 1024, 'b'));
  EXPECT_TRUE(client_.Get(Url("big"), limits_, body));

  THttpClient other;
  // Nothing listens on that port, so the connection is refused; a file: URL must fail as well,
  // whatever file it names.
  EXPECT_FALSE(other.Get(
      QStringLiteral("http://127.0.0.1:%1/update/ver.txt").arg(test::ClosedLoopbackPort()), limits_,
      body));
  EXPECT_FALSE(other.Get(QStringLiteral("file:///etc/passwd"), limits_, body));
}

TEST_F(HttpClientTest, StalledAndSilentRepliesAreAbandonedInTime) {
  // A single byte before the stall: curl averages the speed over its last few
  // seconds, so a large burst would only delay the verdict.
  server_.Put("stalls", "ss");
  server_.Stall("stalls");
  server_.Put("silent", "never sent");
  server_.Hang("silent");
  QByteArray body;
  QElapsedTimer timer;

  limits_.stallSeconds = 1;
  timer.start();
  EXPECT_FALSE(client_.Get(Url("stalls"), limits_, body));
  // Four seconds leaves room above the one-second stall limit for curl's speed averaging and
  // process start, yet fails a client that waits without any limit.
  EXPECT_LT(timer.elapsed(), 4000);

  // With stallSeconds back at 0, totalSeconds is the limit this case exercises against a request
  // the server accepts and never answers.
  limits_.stallSeconds = 0;
  limits_.totalSeconds = 1;
  timer.restart();
  EXPECT_FALSE(client_.Get(Url("silent"), limits_, body));
  EXPECT_LT(timer.elapsed(), 4000);
}

}  // namespace
}  // namespace tovrin
