// The filter row and what follows from it (the deleted count, the folder
// tree), the preview of the selected row, and the list's context menu.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ntfs/BootSector.h"
#include "scan/RowTexts.h"
#include "ui/PreviewPane.h"
#include "ui/ResultFilterModel.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

// Two separate roles, so that the root's folder path (the empty string) is never read as the entry
// that lifts the folder filter.
constexpr int kFolderRole = Qt::UserRole;
constexpr int kAllFoldersRole = Qt::UserRole + 1;

// The red of a size that cannot be read as one.
void MarkValid(QLineEdit* edit, bool valid) {
  // Valid text takes the application's text colour, so an earlier red is undone once the size
  // reads again.
  QPalette p = edit->palette();
  p.setColor(QPalette::Text, valid ? QApplication::palette().color(QPalette::Text) : Qt::red);
  edit->setPalette(p);
}

}  // namespace

RowFilter TMainForm::FilterOfControls() const {
  RowFilter filter;
  // currentIndex() is -1 when the combo box has nothing selected; clamping it to 0 gives the first
  // type group instead of an invalid enum value.
  filter.type = static_cast<TypeGroup>(std::max(0, cbbType->currentIndex()));
  filter.minBytes = ParseSizeText(edtMinSize->text());
  filter.maxBytes = ParseSizeText(edtMaxSize->text());
  // The date range is set only while chkDate is ticked; otherwise both ends keep RowFilter's
  // defaults.
  if (chkDate->isChecked()) {
    filter.modifiedFrom = dtpFrom->date();
    filter.modifiedTo = dtpTo->date();
  }
  filter.wholeOnly = chkWhole->isChecked();
  filter.folder = folderFilter_;
  return filter;
}

void TMainForm::ApplyFilter() {
  for (QLineEdit* size : {edtMinSize, edtMaxSize})
    MarkValid(size, size->text().trimmed().isEmpty() || ParseSizeText(size->text()).has_value());
  lv1->Filter()->SetFilter(FilterOfControls());
  // The rows shown have changed, so the next Enter in the search box searches anew instead of
  // moving to the next match.
  searchCurrent_ = false;
  UpdateDelCount();
}

void TMainForm::UpdateDelCount() {
  const int all = lv1->Items()->RowCount();
  // Before the first rows the label keeps what the scan request wrote.
  if (all == 0 && lv1->Filter()->Filter().IsEmpty()) return;
  QString text = QStringLiteral("已删除数量：") + QString::number(all);
  // Example: 500 rows with 120 passing the filter gives "已删除数量：500（显示 120）". When all 500 are
  // shown, no suffix is added.
  const int shown = lv1->Filter()->ShownCount();
  // (M shown)
  if (shown < all) text += QStringLiteral("（显示 %1）").arg(shown);
  SetDelCountText(text);
}

void TMainForm::SetDelCountText(const QString& text) { lblDelCount->setText(text); }

void TMainForm::ChooseFolder(const std::optional<QString>& folder) {
  folderFilter_ = folder;
  if (folder) {
    // The empty folder is the root, shown as "/". The button shows it cut in the middle to 110
    // pixels, and the tooltip shows it whole.
    const QString shown = folder->isEmpty() ? QStringLiteral("/") : *folder;
    btnFolder->setText(QStringLiteral("原路径：") +
                       btnFolder->fontMetrics().elidedText(shown, Qt::ElideMiddle, 110));
    btnFolder->setToolTip(shown);
  } else {
    btnFolder->setText(QStringLiteral("原路径…"));
    btnFolder->setToolTip({});
  }
  ApplyFilter();
}

void TMainForm::btnFolderClick() {
  // The tree is rebuilt on every click, so it reflects the rows as they are now.
  delete FolderPopup;
  // The folders of the rows whose folder is known, each with the rows in it
  // and below it; built now, from the list as it is.
  QMap<QString, int> direct;
  ResultListModel* items = lv1->Items();
  for (int i = 0; i < items->RowCount(); ++i) {
    const TResultRow& row = items->Row(i);
    // Rows that are not detailed have no known folder and stay out of the tree.
    if (!row.detailed) continue;
    ++direct[row.folder];
  }

  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName("FolderPopup");
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameStyle(QFrame::Box);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* tree = new QTreeWidget(popup);
  tree->setObjectName("FolderTree");
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  layout->addWidget(tree);

  // every folder: lifts the folder filter
  auto* all = new QTreeWidgetItem(tree, {QStringLiteral("全部原路径")});
  all->setData(0, kAllFoldersRole, true);
  auto* root = new QTreeWidgetItem(tree, {QStringLiteral("/")});
  root->setData(0, kFolderRole, QString());
  QHash<QString, QTreeWidgetItem*> items_;
  QHash<QTreeWidgetItem*, int> counts;
  items_.insert(QString(), root);
  // QMap iterates its paths in sorted order, so siblings are created in that order. Example:
  // direct {"": 2, "a": 3, "a/b": 4} gives root 9, a 7 and b 4. Each path adds its count to the
  // root and to every folder on the way down.
  for (auto it = direct.constBegin(); it != direct.constEnd(); ++it) {
    QTreeWidgetItem* parent = root;
    counts[root] += it.value();
    if (it.key().isEmpty()) continue;
    QString path;
    for (const QString& part : it.key().split(u'/')) {
      path = path.isEmpty() ? part : path + u'/' + part;
      // This is a reference into items_, so a newly created item is stored under its path, and
      // later paths reuse it as a parent.
      QTreeWidgetItem*& item = items_[path];
      if (!item) {
        item = new QTreeWidgetItem(parent, {part});
        item->setData(0, kFolderRole, path);
      }
      counts[item] += it.value();
      parent = item;
    }
  }
  // Counts are appended only after all paths are added. The "全部原路径" entry is not in counts and
  // gets none.
  for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
    it.key()->setText(0, it.key()->text(0) + QStringLiteral("（%1）").arg(it.value()));
  root->setExpanded(true);
  // The chosen folder is selected again when it still appears among the current rows.
  if (folderFilter_) {
    if (QTreeWidgetItem* chosen = items_.value(*folderFilter_)) tree->setCurrentItem(chosen);
  }
  connect(tree, &QTreeWidget::itemActivated, popup, [this, popup](QTreeWidgetItem* item) {
    if (item->data(0, kAllFoldersRole).toBool()) {
      ChooseFolder(std::nullopt);
    } else {
      ChooseFolder(item->data(0, kFolderRole).toString());
    }
    popup->close();
  });
  // A single click acts as an activation, so it chooses the folder at once.
  connect(tree, &QTreeWidget::itemClicked, tree, &QTreeWidget::itemActivated);
  popup->resize(320, 360);
  // The popup's right edge lines up with the button's right edge, just below the button.
  popup->move(btnFolder->mapToGlobal(QPoint(btnFolder->width() - 320, btnFolder->height())));
  FolderPopup = popup;
  popup->show();
}

void TMainForm::PreviewSelection() {
  // The preview is cleared unless the pane is visible, exactly one row is selected, a scanned
  // volume is known, and the row's caption reads as a location.
  if (!pnlPreview->isVisibleTo(this)) {
    pnlPreview->ShowNothing();
    return;
  }
  const std::vector<int> rows = lv1->SelectedRows();
  if (rows.size() != 1 || diskInfoVolume.path.empty()) {
    pnlPreview->ShowNothing();
    return;
  }
  const TResultRow& row = lv1->Items()->Row(rows.front());
  const std::optional<int64_t> location = ParseLocationText(row.caption.toStdString());
  if (!location) {
    pnlPreview->ShowNothing();
    return;
  }
  PreviewRequest request;
  request.volume = diskInfoVolume;
  request.geometry = diskInfo;
  request.identity = diskInfoIdentity;
  request.location = *location;
  pnlPreview->ShowRow(row, request);
}

QMenu* TMainForm::ListMenu() {
  auto* menu = new QMenu(this);
  // Every entry is disabled while nothing is selected.
  const bool any = !lv1->SelectedRows().empty();
  // The first two entries have no member function; the loop connects them to CheckSelected with
  // true and false instead, and puts a separator after the second.
  const struct {
    const char* text;
    void (TMainForm::*run)();
  } entries[] = {
      {"勾选所选", nullptr},                        // tick the selected
      {"取消勾选所选", nullptr},                    // untick the selected
      {"恢复所选", &TMainForm::RecoverSelected},    // restore the selected
      {"复制路径", &TMainForm::CopySelectedPaths},  // copy their paths
  };
  for (size_t i = 0; i < std::size(entries); ++i) {
    QAction* action = menu->addAction(QString::fromUtf8(entries[i].text));
    action->setEnabled(any);
    if (i < 2) {
      const bool tick = i == 0;
      connect(action, &QAction::triggered, this, [this, tick] { CheckSelected(tick); });
    } else {
      connect(action, &QAction::triggered, this, entries[i].run);
    }
    if (i == 1) menu->addSeparator();
  }
  return menu;
}

void TMainForm::lv1ContextMenu(const QPoint& position) {
  QMenu* menu = ListMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(lv1->viewport()->mapToGlobal(position));
}

void TMainForm::CheckSelected(bool checked) {
  lv1->Items()->SetCheckedRows(lv1->SelectedRows(), checked);
}

void TMainForm::RecoverSelected() {
  // Rows are passed to btnRecoverClick by caption. recoverOnly is set only while btnRecoverClick
  // runs, then reset, so a later click restores the ticked rows again.
  auto captions = std::make_shared<QSet<QString>>();
  for (int row : lv1->SelectedRows()) captions->insert(lv1->Items()->Caption(row));
  if (captions->isEmpty()) return;
  recoverOnly = std::move(captions);
  btnRecoverClick();
  recoverOnly.reset();
}

void TMainForm::CopySelectedPaths() {
  QStringList paths;
  for (int r : lv1->SelectedRows()) {
    const TResultRow& row = lv1->Items()->Row(r);
    // Where the file was, from the root, once the scan knows it.
    paths.push_back(row.detailed ? u'/' + OriginalPathOf(row) : row.name);
  }
  if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(u'\n'));
}

}  // namespace tovrin
