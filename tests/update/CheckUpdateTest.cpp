// The update check as the main window runs it when first shown, against the
// loopback server, with the prompt answered by the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

#include "LoopbackServer.h"
#include "TestRelease.h"
#include "ui/uMain.h"
#include "ui/update/WaitHintWindow.h"

namespace tovrin {
namespace {

using test::LoopbackServer;
using test::ReadFile;
using test::TestReleaseKey;
using test::WorkingDirectory;
using test::WriteFile;

// Every request of one check must carry exactly these Accept and User-Agent values; the install
// test compares each request's headers against them.
const char kAccept[] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// The four ways the test answers a prompt: Return, which presses whatever the default button is, a
// click on Cancel, the Escape key, or closing the box's window.
enum class Answer { Yes, CancelButton, Escape, Close };

// What the prompt showed; filled when it came up.
struct SeenPrompt {
  QString title, text, yesText, cancelText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool yesIsDefault = false;
  int buttonCount = 0;
};

// Answers every message box that comes up while it lives.
class PromptAnswerer {
 public:
  // Polls every 10 ms; the timer keeps firing while the prompt's modal loop holds up show(), so
  // the box is answered from inside that loop.
  explicit PromptAnswerer(Answer answer) : answer_(answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  int Count() const { return count_; }
  const SeenPrompt& Seen() const { return seen_; }

 private:
  void Poll() {
    // Only a QMessageBox that is the active modal widget counts, and a box still up on the next
    // tick is not answered or counted twice.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == answered_) return;
    answered_ = box;
    ++count_;
    // Each new box overwrites seen_, so after several prompts it holds the last one, while Count()
    // counts them all.
    seen_.title = box->windowTitle();
    seen_.text = box->text();
    seen_.icon = box->icon();
    seen_.buttonCount = static_cast<int>(box->buttons().size());
    if (auto* yes = box->button(QMessageBox::Yes)) seen_.yesText = yes->text();
    if (auto* cancel = box->button(QMessageBox::Cancel)) seen_.cancelText = cancel->text();
    seen_.yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
    switch (answer_) {
      case Answer::Yes:
        // Return presses the default button, so this answer accepts only when Yes is the default;
        // a Cancel default would turn it into a refusal.
        QTest::keyClick(box, Qt::Key_Return);  // the default button
        break;
      case Answer::CancelButton:
        box->button(QMessageBox::Cancel)->click();
        break;
      case Answer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
      case Answer::Close:
        box->close();
        break;
    }
  }
  Answer answer_;
  QTimer timer_;
  // Only compared with the next active box, never dereferenced, so it may outlive the box it
  // points to.
  QMessageBox* answered_ = nullptr;
  int count_ = 0;
  SeenPrompt seen_;
};

class CheckUpdateTest : public ::testing::Test {
 protected:
  // The server's URL goes into TOVRIN_UPDATE_URL, where the window's check looks for it. The test
  // key is made trusted, and the working directory gets the running program's bytes that an update
  // would replace.
  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    qputenv("TOVRIN_UPDATE_URL", server_.BaseUrl().toUtf8());
    key_.Trust();
    WriteFile(dir_.Path("tovrin"), kOldProgram);
  }
  void TearDown() override {
    // Undoes both settings, so later tests neither reach this server nor trust the test key.
    qunsetenv("TOVRIN_UPDATE_URL");
    TestReleaseKey::TrustProductionKey();
  }

  // Shows a new main window, which runs the check before it appears.
  void ShowWindow(Answer answer) {
    // The answerer is made first, so it is already polling when show() runs the check; it dies
    // with this function, so its results are copied out before then.
    PromptAnswerer answerer(answer);
    // emplace destroys any window left from an earlier case before it builds the new one.
    form_.emplace();
    form_->show();
    prompts_ = answerer.Count();
    seen_ = answerer.Seen();
    EXPECT_TRUE(form_->isVisible());
  }

  void ServeRelease(const QByteArray& program, const QByteArray& signature) {
    server_.Put("ver.txt", "Tovrin\r\n1.3.0.0\r\n");
    server_.Put("tovrin", program);
    server_.Put("tovrin.sig", signature);
  }

  int RequestsFor(const QString& path) const {
    // The server's log keeps every request across all the windows of a test, so callers comparing
    // cases take differences.
    int count = 0;
    for (const auto& request : server_.Requests()) count += request.path == path;
    return count;
  }

  void ExpectNothingChanged() {
    // The running program keeps its old bytes, and the only other file is the fetched ver.txt: no
    // backup and no downloaded program.
    EXPECT_EQ(ReadFile(dir_.Path("tovrin")), kOldProgram);
    EXPECT_EQ(dir_.Entries(), QStringList({"tovrin", "ver.txt"}));
  }

  static constexpr char kOldProgram[] = "the running program";
  LoopbackServer server_;
  WorkingDirectory dir_;
  TestReleaseKey key_;
  std::optional<TMainForm> form_;
  int prompts_ = 0;
  SeenPrompt seen_;
};

TEST_F(CheckUpdateTest, WhichVersionFilesOfferTheUpdate) {
  // Ten copies of an 8-character token make an 80-character first line.
  QString wide;
  for (int i = 0; i < 10; ++i) wide += QStringLiteral("1.0.0.0 ");
  const QString utf16 = QStringLiteral("Tovrin 新版\r\n1.3.0.0");
  // A little-endian mark FF FE followed by the string's UTF-16 code units in host order, which
  // matches the mark on a little-endian host.
  const QByteArray utf16le =
      QByteArray("\xFF\xFE") +
      QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
  struct Case {
    const char* name;
    QByteArray versionFile;
    bool offered;
  } cases[] = {
      {"same version", "Tovrin\r\n1.2.0.0\r\n", false},
      {"1.10.0.0 sorts before 1.2.0.0", "Tovrin\r\n1.10.0.0\r\n", false},
      {"trailing blank", "Tovrin\r\n1.2.0.0 \r\n", true},
      {"newer, LF only", "Tovrin\n1.3.0.0", true},
      {"newer, UTF-16 with byte-order mark", utf16le, true},
      {"one line", "1.3.0.0", false},
      {"empty file", "", false},
      // Line 1 is the wrapped rest of the wide first line, which sorts before 1.2.0.0.
      {"wide first line", (wide + "\r\n1.3.0.0\r\n").toLatin1(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Put("ver.txt", c.versionFile);
    ShowWindow(Answer::CancelButton);
    // Cancel declines, so an offered case still changes nothing; the version file is saved byte
    // for byte whether or not it offers anything.
    EXPECT_EQ(prompts_, c.offered ? 1 : 0);
    EXPECT_EQ(ReadFile(dir_.Path("ver.txt")), c.versionFile);
    ExpectNothingChanged();
    form_.reset();
  }
  // No case, offered or not, ever asks for the program.
  EXPECT_EQ(RequestsFor("/update/tovrin"), 0);
}

TEST_F(CheckUpdateTest, NoServerNoPromptAndTheWindowComesUpAtOnce) {
  // A port nobody listens on makes the connection fail at once, so the window must come up in
  // under 2 s with no ver.txt written.
  qputenv("TOVRIN_UPDATE_URL",
          QByteArray("http://127.0.0.1:") + QByteArray::number(test::ClosedLoopbackPort()));
  QElapsedTimer timer;
  timer.start();
  ShowWindow(Answer::Yes);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(dir_.Entries(), QStringList({"tovrin"}));
}

TEST_F(CheckUpdateTest, ErrorReplyIsNoVersionFile) {
  ShowWindow(Answer::Yes);  // nothing served: 404 with an error page
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(RequestsFor("/update/ver.txt"), 1);
  // The error page is not saved as ver.txt.
  EXPECT_EQ(dir_.Entries(), QStringList({"tovrin"}));
}

TEST_F(CheckUpdateTest, ServerThatNeverAnswersHoldsTheStartUpBriefly) {
  server_.Put("ver.txt", "Tovrin\r\n1.3.0.0\r\n");
  // Hang keeps the request open without a reply; the check must give up on its own and still let
  // the window show in under 11.5 s.
  server_.Hang("ver.txt");
  QElapsedTimer timer;
  timer.start();
  ShowWindow(Answer::Yes);
  EXPECT_LT(timer.elapsed(), 11500);
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(dir_.Entries(), QStringList({"tovrin"}));
}

TEST_F(CheckUpdateTest, NoCheckAtAllForAProgramItMayNotReplace) {
  server_.Put("ver.txt", "Tovrin\r\n1.3.0.0\r\n");
  // The running program's path as local bytes, in the working directory the test may write.
  const std::string here = QFile::encodeName(dir_.Path("tovrin")).toStdString();
  const struct {
    const char* name;
    ProgramPlace program;
    int prompts;
  } cases[] = {
      {"the package's build", {here, true}, 0},
      {"in a directory the user cannot write", {"/nonexistent/tovrin", false}, 0},
      {"in a directory the user can write", {here, false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Version-file requests counted so far, since the log grows over the cases.
    const int asked = RequestsFor("/update/ver.txt");
    PromptAnswerer answerer(Answer::CancelButton);
    form_.emplace();
    form_->runningProgram = c.program;
    form_->show();
    EXPECT_EQ(answerer.Count(), c.prompts);
    EXPECT_EQ(RequestsFor("/update/ver.txt") - asked, c.prompts);
    EXPECT_EQ(dir_.Entries().contains("ver.txt"), c.prompts > 0);  // the last row writes it
    form_.reset();
  }
}

TEST_F(CheckUpdateTest, ThePromptAndEveryWayToDeclineIt) {
  ServeRelease("the new program", key_.Sign("the new program"));
  // Three ways to decline; none may start the download, so the program is never requested.
  for (Answer answer : {Answer::CancelButton, Answer::Escape, Answer::Close}) {
    SCOPED_TRACE(static_cast<int>(answer));
    ShowWindow(answer);
    ASSERT_EQ(prompts_, 1);
    EXPECT_EQ(seen_.title, "Information");
    EXPECT_EQ(seen_.icon, QMessageBox::Information);
    EXPECT_EQ(seen_.buttonCount, 2);
    EXPECT_EQ(seen_.yesText, "&Yes");
    EXPECT_EQ(seen_.cancelText, "Cancel");
    EXPECT_TRUE(seen_.yesIsDefault);
    EXPECT_TRUE(seen_.text.endsWith(QStringLiteral("是否更新至最新版本？")))
        << seen_.text.toStdString();
    ExpectNothingChanged();
    form_.reset();
  }
  EXPECT_EQ(RequestsFor("/update/tovrin"), 0);
}

TEST_F(CheckUpdateTest, YesWithAGoodSignatureInstallsTheNewProgram) {
  // The literal is split after \x7F so that the hex escape does not run on into E, which is itself
  // a hex digit.
  const QByteArray program = QByteArray(
                                 "\x7F"
                                 "ELF new program ") +
                             QByteArray(300000, 'n');
  ServeRelease(program, key_.Sign(program));
  ShowWindow(Answer::Yes);
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(ReadFile(dir_.Path("tovrin")), program);
  // The replaced program is kept as tovrin.old, and the new one gets mode 0755.
  EXPECT_EQ(ReadFile(dir_.Path("tovrin.old")), kOldProgram);
  EXPECT_EQ(dir_.Entries(), QStringList({"tovrin", "tovrin.old", "ver.txt"}));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_.Path("tovrin")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_NE(form_->MyNoWaitWnd, nullptr);  // shown for the download, gone after it
  EXPECT_FALSE(form_->MyNoWaitWnd->isVisible());

  // One client for the whole check: the cookie set with the version file
  // goes back with the download, and the headers are the same each time.
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/update/ver.txt");
  EXPECT_EQ(requests[1].path, "/update/tovrin");
  EXPECT_EQ(requests[2].path, "/update/tovrin.sig");
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path.toStdString());
    EXPECT_EQ(request.Header("Accept"), kAccept);
    EXPECT_EQ(request.Header("User-Agent"), kUserAgent);
    if (&request != &requests[0]) {
      EXPECT_EQ(request.Header("Cookie"), "tovrin-session=s3ss10n");
    }
    // No request asks for a byte range or sends credentials.
    EXPECT_EQ(request.HeaderCount("Range"), 0);
    EXPECT_EQ(request.HeaderCount("Authorization"), 0);
  }
}

TEST_F(CheckUpdateTest, YesWithoutAValidSignatureChangesNothing) {
  const QByteArray program = "the new program";
  QByteArray flipped = key_.Sign(program);
  // XOR with 0x40 flips one bit of the first signature byte.
  flipped[0] = static_cast<char>(flipped[0] ^ 0x40);
  struct Case {
    const char* name;
    std::optional<QByteArray> signature;
  } cases[] = {
      {"no signature file", std::nullopt},
      {"signature by another key", TestReleaseKey().Sign(program)},
      {"one bit off", flipped},
      {"signature of other bytes", key_.Sign("another program")},
      {"signature cut short", key_.Sign(program).left(32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // value_or gives an empty signature for the no-file case, and that file is then removed so the
    // signature request finds nothing.
    ServeRelease(program, c.signature.value_or(QByteArray()));
    if (!c.signature) server_.Remove("tovrin.sig");
    ShowWindow(Answer::Yes);
    // The prompt comes and is accepted, yet a missing or bad signature leaves the program and the
    // directory as they were.
    EXPECT_EQ(prompts_, 1);
    ExpectNothingChanged();
    form_.reset();
  }
}

TEST_F(CheckUpdateTest, AnEarlierBackupMeansNothingChanges) {
  const QByteArray program = "the new program";
  ServeRelease(program, key_.Sign(program));
  // An earlier backup stops the install: both files keep their bytes, and only ver.txt is added.
  WriteFile(dir_.Path("tovrin.old"), "an earlier program");
  ShowWindow(Answer::Yes);
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(ReadFile(dir_.Path("tovrin")), kOldProgram);
  EXPECT_EQ(ReadFile(dir_.Path("tovrin.old")), "an earlier program");
  EXPECT_EQ(dir_.Entries(), QStringList({"tovrin", "tovrin.old", "ver.txt"}));
}

TEST_F(CheckUpdateTest, WaitPopUp) {
  // Same version as the built program, so no prompt comes and the pop-up is shown by hand.
  server_.Put("ver.txt", "Tovrin\r\n1.2.0.0\r\n");
  ShowWindow(Answer::Yes);
  form_->ShowWaitWnd();
  TWaitHintWindow* popUp = form_->MyNoWaitWnd;
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->isVisible());
  EXPECT_EQ(popUp->windowTitle(), "Now Wait...");
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  // Placed by the virtual desktop's size: on a 1024x768 desktop this is (412, 284) with size
  // 300x60.
  EXPECT_EQ(popUp->geometry(),
            QRect(desktop.width() / 2 - 100, desktop.height() / 2 - 100, 300, 60));
  const Qt::WindowFlags flags = popUp->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(popUp->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(popUp->palette().color(QPalette::Window), QColor(192, 192, 192));
  // The green text is on it from (60, 20) on, silver around it.
  const QImage image = popUp->grab().toImage();
  // More than 20 pure green pixels below y 20 and right of x 60 show that the text was drawn
  // there; none may be above it.
  int green = 0;
  for (int y = 20; y < 60; ++y) {
    for (int x = 60; x < 300; ++x) green += image.pixelColor(x, y) == QColor(0, 128, 0);
  }
  EXPECT_GT(green, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 60; x < 299; ++x) ASSERT_NE(image.pixelColor(x, y), QColor(0, 128, 0));
  }
  EXPECT_EQ(image.pixelColor(250, 55), QColor(192, 192, 192));

  form_->HideWaitWnd();
  EXPECT_FALSE(popUp->isVisible());
  form_->ShowWaitWnd();
  EXPECT_EQ(form_->MyNoWaitWnd, popUp);  // the same pop-up again
  form_->HideWaitWnd();
}

TEST_F(CheckUpdateTest, FileVersionOfTheBuiltProgram) {
  server_.Put("ver.txt", "Tovrin\r\n1.2.0.0\r\n");
  ShowWindow(Answer::Yes);
#ifdef TOVRIN_PROGRAM
  EXPECT_EQ(form_->GetFileVersionStr(QStringLiteral(TOVRIN_PROGRAM)), "1.2.0.0");
#endif
  // The test binary carries the same version as the built program, while the plain-text tovrin and
  // a missing file both give 0.0.0.0.
  EXPECT_EQ(form_->GetFileVersionStr(QStringLiteral("/proc/self/exe")), "1.2.0.0");
  EXPECT_EQ(form_->GetFileVersionStr(dir_.Path("tovrin")), "0.0.0.0");
  EXPECT_EQ(form_->GetFileVersionStr(dir_.Path("no such file")), "0.0.0.0");
}

}  // namespace
}  // namespace tovrin
