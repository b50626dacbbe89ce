#pragma once

// The appreciation dialog: a fixed-size window with one stretched picture.

#include <QDialog>

class QLabel;

namespace tovrin {

class TZsForm : public QDialog {
  Q_OBJECT

 public:
  // Decodes the picture at once, so showing the dialog later costs nothing.
  explicit TZsForm(QWidget* parent = nullptr);

  QLabel* img1 = nullptr;
};

// Makes the window icon and the picture available under ":/pictures/".
void InitPictureResources();

// The one appreciation dialog; created hidden at start-up, lives until the
// program ends. Closing it only hides it.
extern TZsForm* ZsForm;

}  // namespace tovrin
