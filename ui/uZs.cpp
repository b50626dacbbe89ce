#include "ui/uZs.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

// The pictures are compiled into a static library, so their registration is
// pulled in by hand (outside any namespace, as the macro needs).
static void RegisterPictures() { Q_INIT_RESOURCE(tovrin); }

namespace tovrin {

void InitPictureResources() { RegisterPictures(); }

TZsForm* ZsForm = nullptr;

TZsForm::TZsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  InitPictureResources();
  setObjectName("ZsForm");
  setWindowTitle(QString::fromUtf8("感谢您对作者的支持！！"));
  setFixedSize(295, 282);
  setSizeGripEnabled(false);
  // Closing the main window alone ends the program, even with this one open.
  setAttribute(Qt::WA_QuitOnClose, false);

  img1 = new QLabel(this);
  img1->setObjectName("img1");
  img1->setScaledContents(true);
  img1->setPixmap(QPixmap(":/pictures/thanks.png"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(img1);
}

}  // namespace tovrin
