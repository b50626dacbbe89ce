// Start-up of the window program: one instance per user session, then the
// main window and the hidden appreciation dialog, then the event loop.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/SingleInstance.h"
#include "ui/uMain.h"
#include "ui/uZs.h"

namespace {

bool Given(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything needs a display.
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version") {
    std::printf("tovrin %s\n", TOVRIN_VERSION);
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::fputs(
        "usage: tovrin [IMAGE...]\n"
        "       tovrin --help | --version\n"
        "Opens the window on the system's disks and on the NTFS volume images given:\n"
        "raw, split (the first piece), EnCase (E01), VHD, VHDX, VMDK or QCOW2.\n",
        stdout);
    return 0;
  }
  // Qt aborts without a display; say how to get one, or what works without.
  if (!Given("DISPLAY") && !Given("WAYLAND_DISPLAY") && !Given("QT_QPA_PLATFORM")) {
    std::fputs(
        "tovrin: no display to open the window on; start it in a desktop session or over "
        "`ssh -X`, or use `tovrin-cli` (in a build tree `./build/cli/tovrin-cli`) without a "
        "window\n",
        stderr);
    return 2;
  }

  QApplication app(argc, argv);
  // The application name doubles as the display name (message box titles);
  // a display name of its own would be appended to every window caption.
  QApplication::setApplicationName(QStringLiteral("Tovrin"));
  tovrin::InitPictureResources();
  QApplication::setWindowIcon(QIcon(":/pictures/tovrin.png"));

  // QApplication has taken its own options out of argv; the rest are volume images.
  QStringList images;
  for (int i = 1; i < argc; ++i) images.push_back(QString::fromLocal8Bit(argv[i]));

  const tovrin::InstanceLock lock = tovrin::AcquireSingleInstanceLock();
  if (lock == tovrin::InstanceLock::AlreadyRunning) {
    // The running window opens them and comes forward; this start ends
    // either way.
    tovrin::HandToRunningInstance(images);
    return 0;
  }
  tovrin::ImageArguments = images;

  auto* mainForm = new tovrin::TMainForm;
  tovrin::ZsForm = new tovrin::TZsForm;
  tovrin::InstanceServer later;
  if (lock == tovrin::InstanceLock::Acquired && later.Listen()) {
    QObject::connect(&later, &tovrin::InstanceServer::openRequested, mainForm,
                     [mainForm](const QStringList& paths) {
                       mainForm->BringToFront();
                       if (!paths.isEmpty()) mainForm->OpenImages(paths);
                     });
  }
  mainForm->show();
  const int code = app.exec();

  delete tovrin::ZsForm;
  tovrin::ZsForm = nullptr;
  delete mainForm;
  return code;
}
