/*
 * Supplies the Qt widgets that choose a volume, image or directory, and the mount table logic they
 * rest on. ParseMounts turns /proc/self/mounts text into entries, UserMountPoints keeps those a
 * user would pick, and MountPointHolding maps a directory to the mount it lies on; DriveComboBox
 * uses all three to list mount points. Once setDirList joins a DirectoryListBox, a choice in the
 * combo box moves the list, and each directory change in the list selects the matching mount point
 * without the box emitting its own change signals. DriveListWidget takes dropped local files and
 * draws a hint when empty, and the delegates fix row heights, indent rows by level and shorten
 * long paths while keeping the last name whole.
 */
#include "ui/DriveControls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QStylePainter>
#include <QUrl>
#include <string_view>

#include "recover/TargetPlace.h"

namespace tovrin {

namespace {

// Each field is unescaped through UnescapedMountField and read back as UTF-8.
QString DecodeMountField(const QByteArray& field) {
  return QString::fromStdString(
      UnescapedMountField(std::string_view(field.constData(), static_cast<size_t>(field.size()))));
}

bool IsPseudoFileSystem(const QString& type) {
  // Matched by exact type name, so any type not listed here, another fuse variant included, counts
  // as a real file system.
  static const QSet<QString> kPseudo{"proc",        "sysfs",
                                     "devtmpfs",    "devpts",
                                     "tmpfs",       "ramfs",
                                     "cgroup",      "cgroup2",
                                     "mqueue",      "debugfs",
                                     "tracefs",     "securityfs",
                                     "pstore",      "bpf",
                                     "configfs",    "fusectl",
                                     "hugetlbfs",   "autofs",
                                     "binfmt_misc", "efivarfs",
                                     "nsfs",        "rpc_pipefs",
                                     "selinuxfs",   "squashfs",
                                     "nfsd",        "fuse.gvfsd-fuse",
                                     "fuse.portal", "fuse.snapfuse",
                                     "fuse.lxcfs"};
  return kPseudo.contains(type);
}

bool IsUnder(const QString& path, const QString& dir) {
  // Every absolute path is under /; otherwise the added slash keeps sibling names apart, so /runx
  // is not under /run while /run and /run/media are.
  if (dir == "/") return path.startsWith('/');
  return path == dir || path.startsWith(dir + '/');
}

bool IsSystemMountPoint(const QString& mountPoint) {
  // Removable media under /run/media are tested first, since the /run rule would hide them.
  if (IsUnder(mountPoint, "/run/media")) return false;
  for (const char* dir : {"/proc", "/sys", "/dev", "/run"})
    if (IsUnder(mountPoint, dir)) return true;
  return false;
}

}  // namespace

std::vector<MountEntry> ParseMounts(const QByteArray& text) {
  std::vector<MountEntry> mounts;
  for (const QByteArray& line : text.split('\n')) {
    // simplified() trims and collapses runs of whitespace so fields split on single blanks; a
    // blank line becomes one empty field and fails the count check.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3) continue;
    MountEntry entry{DecodeMountField(fields[0]), DecodeMountField(fields[1]),
                     DecodeMountField(fields[2])};
    // Only absolute mount points are kept; fields after the third, such as the options, are
    // ignored.
    if (!entry.mountPoint.startsWith('/')) continue;
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

QStringList UserMountPoints(const std::vector<MountEntry>& mounts) {
  QStringList points;
  for (const MountEntry& m : mounts) {
    if (IsPseudoFileSystem(m.type) || IsSystemMountPoint(m.mountPoint)) continue;
    // A point mounted more than once appears once; the result is sorted in string order.
    if (!points.contains(m.mountPoint)) points.push_back(m.mountPoint);
  }
  points.sort();
  return points;
}

// The longest mount point that contains path wins, for example /home over / for /home/u/x; the
// result is empty when none contains it.
QString MountPointHolding(const QString& path, const QStringList& mountPoints) {
  QString best;
  for (const QString& mp : mountPoints)
    if (IsUnder(path, mp) && mp.size() > best.size()) best = mp;
  return best;
}

FixedRowHeightDelegate::FixedRowHeightDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent), height_(height) {}

QSize FixedRowHeightDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Only the height is forced; the width stays what the style gives.
  size.setHeight(height_);
  return size;
}

void FixedRowHeightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem indented = option;
  // Each indent level, read from kIndentRole, moves the row's left edge 10 px right; rows without
  // the role get 0.
  indented.rect.setLeft(option.rect.left() + 10 * index.data(kIndentRole).toInt());
  QStyledItemDelegate::paint(painter, indented, index);
}

QString ElidePath(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const qsizetype slash = text.lastIndexOf(u'/');
  // With no slash past the first character, or with a trailing slash, there is no final name to
  // keep, so the whole text is shortened in the middle.
  if (slash <= 0 || slash == text.size() - 1)
    return metrics.elidedText(text, Qt::ElideMiddle, width);
  const QString name = text.mid(slash);  // with its "/"
  const int nameWidth = metrics.horizontalAdvance(name);
  // The final name keeps its full width and the directories before it are cut at their right end
  // to what remains, so /mnt/data/disk.img may become /mnt/d…/disk.img.
  const QString directories =
      metrics.elidedText(text.left(slash), Qt::ElideRight, width - nameWidth);
  // When no directory text fits beside the name, the name alone, without its slash, is shortened
  // in the middle to the full width.
  if (directories.isEmpty()) return metrics.elidedText(name.mid(1), Qt::ElideMiddle, width);
  return directories + name;
}

QSize VolumeListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // No width of its own: the list lays each row out across its whole width.
  QSize size = FixedRowHeightDelegate::sizeHint(option, index);
  size.setWidth(0);
  return size;
}

void VolumeListDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
  FixedRowHeightDelegate::initStyleOption(option, index);
  const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget);
  // The style keeps this margin on both sides inside that rectangle when it draws.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
  // The text is shortened to the item text rectangle less that margin on each side.
  option->text = ElidePath(option->text, option->fontMetrics, text.width() - 2 * margin);
}

namespace {

// The local files among the URLs dragged in.
QStringList LocalFilesOf(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  // Only local files count: other URLs in the same drag are dropped.
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  return files;
}

}  // namespace

DriveListWidget::DriveListWidget(QWidget* parent) : QListWidget(parent) {
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

QString DriveListWidget::EmptyText() {
  return QStringLiteral("未找到NTFS卷。可以打开镜像文件，或以管理员身份重新启动。");
}

void DriveListWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Enter and move apply the same test, so a copy is offered only for drags carrying at least one
  // local file.
  if (LocalFilesOf(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DriveListWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (LocalFilesOf(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DriveListWidget::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFilesOf(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The signal carries only the local files.
  emit filesDropped(files);
}

void DriveListWidget::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  // ShowsEmptyText decides; the hint is drawn over the viewport after the items, in 13 px text of
  // the disabled color, inset 8 px and wrapped.
  if (!ShowsEmptyText()) return;
  QPainter painter(viewport());
  QFont small = font();
  small.setPixelSize(13);
  painter.setFont(small);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, EmptyText());
}

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new FixedRowHeightDelegate(19, this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    // Each row keeps its full path in Qt::UserRole, so activating a row opens that directory.
    if (item) setDirectory(item->data(Qt::UserRole).toString());
  });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this] { scrolledByUser_ = true; });
  current_ = QDir::currentPath();
  Fill();
}

bool DirectoryListBox::setDirectory(const QString& path) {
  const QFileInfo info(path);
  // A missing path or a file returns false and leaves the list as it is.
  if (!info.exists() || !info.isDir()) return false;
  QString target = info.canonicalFilePath();
  // The canonical path resolves symbolic links; when it comes back empty the absolute path is used
  // instead.
  if (target.isEmpty()) target = info.absoluteFilePath();
  // Choosing the shown directory again returns true without refilling or emitting
  // directoryChanged.
  if (target == current_) return true;
  current_ = target;
  Fill();
  emit directoryChanged(current_);
  return true;
}

void DirectoryListBox::Fill() {
  // A refill counts as unscrolled, so later resizes bring the current row back into view.
  scrolledByUser_ = false;
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [this](const QString& text, const QString& path, int level, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(Qt::UserRole, path);
    item->setData(FixedRowHeightDelegate::kIndentRole, level);
    return item;
  };

  // The path from the root down to the current directory.
  const QStringList parts = current_.split('/', Qt::SkipEmptyParts);
  QString path = "/";
  // The root row gets the open icon only when it is the current directory itself.
  QListWidgetItem* currentItem = add("/", path, 0, parts.isEmpty() ? open : closed);
  for (int i = 0; i < parts.size(); ++i) {
    path = path == "/" ? "/" + parts[i] : path + '/' + parts[i];
    currentItem = add(parts[i], path, i + 1, open);
  }
  // For /home/u the rows are / at level 0, home at 1 and u at 2, the current one; its
  // subdirectories follow at level 3, sorted by name without regard to case.
  const int childLevel = static_cast<int>(parts.size()) + 1;
  const QStringList children =
      QDir(current_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& child : children)
    add(child, QDir(current_).filePath(child), childLevel, closed);
  // currentItem ended on the deepest ancestor row, the current directory, which becomes the
  // selection.
  setCurrentItem(currentItem);
  ShowCurrent();
}

void DirectoryListBox::ShowCurrent() {
  QListWidgetItem* item = currentItem();
  if (!item) return;
  // Scrolled up to the root first; then only as far down as the current
  // directory needs, so the folders above it stay in view.
  scrollToTop();
  scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void DirectoryListBox::Refresh() {
  // Fill resets both the scroll position and the user-scrolled flag, so both are saved and put
  // back, keeping the view where the user left it.
  const int scrolled = verticalScrollBar()->value();
  const bool byUser = scrolledByUser_;
  Fill();
  verticalScrollBar()->setValue(scrolled);
  scrolledByUser_ = byUser;
}

void DirectoryListBox::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  // Laid out only now (at start, the list has no height yet when filled).
  if (!scrolledByUser_) ShowCurrent();
}

void DirectoryListBox::showEvent(QShowEvent* event) {
  QListWidget::showEvent(event);
  // Each show scrolls back to the current row, even after the user scrolled.
  ShowCurrent();
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  QFile file("/proc/self/mounts");
  QByteArray text;
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  // An unreadable mount table parses to no entries, yet the holding file system below is still
  // offered.
  const std::vector<MountEntry> mounts = ParseMounts(text);
  QStringList points;
  for (const QString& mp : UserMountPoints(mounts))
    if (QFileInfo(mp).isDir()) points.push_back(mp);
  // The file system holding the current directory is always offered.
  const QString here = QDir::currentPath();
  // / joins every mount point from the table, filtered or not, so the current directory always has
  // a holder even when the table could not be read.
  QStringList all{"/"};
  for (const MountEntry& m : mounts) all.push_back(m.mountPoint);
  const QString holding = MountPointHolding(here, all);
  // A holder filtered out above, such as a tmpfs mount, is added and the list sorted again.
  if (!points.contains(holding)) {
    points.push_back(holding);
    points.sort();
  }
  SetMountPoints(points, here);
  connect(this, &QComboBox::activated, this, [this](int index) {
    // Without a list nothing happens. On success the list's directoryChanged, once setDirList has
    // connected it, moves the selection; on failure the box returns to the mount point of the
    // list's directory.
    if (!dirList_ || index < 0) return;
    // A file system that cannot be entered leaves the choice where the list is.
    if (!dirList_->setDirectory(itemText(index))) FollowDirectory(dirList_->currentDirectory());
  });
}

void DriveComboBox::setDirList(DirectoryListBox* dirList) {
  // The previous list's connections to this box are cut, so a replaced list no longer moves it.
  if (dirList_) disconnect(dirList_, nullptr, this, nullptr);
  dirList_ = dirList;
  if (dirList_)
    connect(dirList_, &DirectoryListBox::directoryChanged, this, &DriveComboBox::FollowDirectory);
}

void DriveComboBox::SetMountPoints(const QStringList& mountPoints, const QString& directory) {
  // Signals are blocked while the items are replaced and the selection is set.
  const QSignalBlocker quiet(this);
  clear();
  addItems(mountPoints);
  // The open list shows every mount point whole, wider than the box if need be.
  int widest = 0;
  for (const QString& point : mountPoints)
    widest = std::max(widest, fontMetrics().horizontalAdvance(point));
  // Two scroll bar widths plus 16 px leave room beyond the widest point's text.
  view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16);
  FollowDirectory(directory);
}

QString DriveComboBox::ShownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // 4 px less than the edit field is kept free around the text.
  return ElidePath(currentText(), fontMetrics(), field.width() - 4);
}

void DriveComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The label is drawn with the shortened path, while the tooltip holds the full one.
  option.currentText = ShownText();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  setToolTip(currentText());
}

void DriveComboBox::FollowDirectory(const QString& directory) {
  QStringList points;
  for (int i = 0; i < count(); ++i) points.push_back(itemText(i));
  // The item holding the directory is chosen; when none holds it, the search is for an empty
  // string and the selection is left alone.
  const int at = static_cast<int>(points.indexOf(MountPointHolding(directory, points)));
  if (at >= 0 && at != currentIndex()) {
    // Blocked so that following the list does not emit the box's change signals back.
    const QSignalBlocker quiet(this);
    setCurrentIndex(at);
  }
}

}  // namespace tovrin
