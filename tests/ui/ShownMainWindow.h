#pragma once

// The window as the program brings it up: the hidden appreciation dialog,
// then the main window, shown, with its first events handled.

#include <QApplication>
#include <memory>

#include "ui/uMain.h"
#include "ui/uZs.h"

namespace tovrin::test {

inline std::unique_ptr<TMainForm> ShowMainWindow() {
  ZsForm = new TZsForm;
  auto form = std::make_unique<TMainForm>();
  form->show();
  QApplication::processEvents();
  return form;
}

// Closes the main window (unless the test did already) and the dialog.
inline void CloseMainWindow(std::unique_ptr<TMainForm>& form) {
  form.reset();
  delete ZsForm;
  ZsForm = nullptr;
}

}  // namespace tovrin::test
