/*
 * Builds the main window and wires its controls to the form's handlers. A horizontal splitter
 * holds a left column and a right area. The left column has the scan buttons, volume list, image
 * button, rights panel, volume summary, drive combo and directory list. The right area has the
 * recover bar, filter row, result list over a preview pane, and the progress row. The constructor
 * first builds every widget, then makes every connection, then calls FormCreate. The destructor
 * calls FormDestroy, which stops the scan and waits for the worker threads before the widgets go
 * away. A few label subclasses here change how captions are hidden, shrunk or split.
 */
#include "ui/uMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "scan/ScanFlags.h"
#include "ui/PreviewPane.h"
#include "ui/ResultFilterModel.h"
#include "ui/UiThreadCall.h"
#include "ui/uZs.h"

namespace tovrin {

int SortColumn = 0;
QStringList ImageArguments;
// Set by the constructor; the destructor clears it only while it still points to that window.
TMainForm* MainForm = nullptr;

namespace {

// Passed through U, so the literal must stay UTF-8 encoded.
const char kCaption[] =
    "Tovrin数据恢复V1.2  ( 文件恢复工具，无需安装， 免费软件，请多提宝贵建议 :  "
    "tovrin@example.org)";

// Fixed RGB colours that Style applies to captions; the names follow the shades.
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kMaroon(128, 0, 0);
const QColor kPurple(128, 0, 128);
const QColor kFuchsia(255, 0, 255);
const QColor kNavy(0, 0, 128);

// A label that stays hidden whatever is done to it: the scan still writes
// captions into two of these.
class NeverShownLabel : public QLabel {
 public:
  NeverShownLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Hidden from construction on, before any layout or caller can show it.
    QLabel::setVisible(false);
  }
  // show() and the layouts also go through this virtual, so every request ends in hidden.
  void setVisible(bool) override { QLabel::setVisible(false); }
};

// A label of the volume summary: a caption too long for the column (a
// 16-digit serial, a long volume label) is drawn in a smaller font until it
// fits, and cut at its end only below the smallest readable size.
class FittingLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Steps the font down one pixel at a time until the text fits or the size reaches 9. For
  // example, a 14 px caption that is 180 px wide in a 170 px area tries 13, 12 and so on. This
  // relies on a pixel-sized font, as Style sets: pixelSize() is -1 for a point-sized font, and
  // then the loop never runs.
  void paintEvent(QPaintEvent*) override {
    constexpr int kSmallestPixelSize = 9;
    const QRect area = contentsRect();
    QFont shown = font();
    QFontMetrics metrics(shown);
    while (metrics.horizontalAdvance(text()) > area.width() &&
           shown.pixelSize() > kSmallestPixelSize) {
      shown.setPixelSize(shown.pixelSize() - 1);
      metrics = QFontMetrics(shown);
    }
    QPainter painter(this);
    painter.setFont(shown);
    // Elided with the metrics of the shrunk font, so the text is cut only when it is still too
    // wide at 9 px.
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          metrics.elidedText(text(), Qt::ElideRight, area.width()),
                          foregroundRole());
  }
};

// The deleted count: one line where the bar has room, else the count on the
// first line and what follows "（" on a second, the two lines set close
// enough to fit the bar. Never cut.
class DeletedCountLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override {
    // The minimum is the wider of the two split lines, so a layout may squeeze the label down to
    // half the text. The extra 2 px is a small margin.
    const QStringList lines = Lines(true);
    int width = 0;
    for (const QString& line : lines)
      width = std::max(width, fontMetrics().horizontalAdvance(line));
    return {width + 2, QLabel::minimumSizeHint().height()};
  }
  QSize sizeHint() const override {
    // The preferred width is the whole text on one line, so the label splits only when the bar
    // cannot give it that width.
    return {fontMetrics().horizontalAdvance(text()) + 2, QLabel::sizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect area = contentsRect();
    // Splits only when the whole text is wider than the area being painted.
    const QStringList lines = Lines(fontMetrics().horizontalAdvance(text()) > area.width());
    // The line step is the font height, or less when the area cannot hold every line at full
    // height. With a 30 px area, a 16 px font and two lines, the step is min(16, 15) = 15.
    const int step =
        std::min(fontMetrics().height(), area.height() / std::max<int>(1, lines.size()));
    // Centres the block of lines vertically. In the example above, (30 − 2·15)/2 = 0, so the lines
    // start at the top.
    const int top = area.top() + (area.height() - step * static_cast<int>(lines.size())) / 2;
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < lines.size(); ++i) {
      style()->drawItemText(&painter, QRect(area.left(), top + i * step, area.width(), step),
                            Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), lines[i],
                            foregroundRole());
    }
  }

 private:
  QStringList Lines(bool split) const {
    const qsizetype at = text().indexOf(u'（');
    // at is -1 when there is no full-width parenthesis and 0 when the text starts with one; both
    // cases keep a single line. The second line keeps the parenthesis.
    if (!split || at <= 0) return {text()};
    return {text().left(at), text().mid(at)};
  }
};

// Every literal in this file is UTF-8 encoded source text.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Sets the pixel size and weight. A default, invalid QColor leaves the palette untouched.
void Style(QWidget* w, int pixelSize, bool bold, const QColor& colour = QColor()) {
  QFont f = w->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  w->setFont(f);
  if (colour.isValid()) {
    // Enabled only: a disabled control keeps the style's grey, so that it
    // looks as unusable as it is.
    QPalette p = w->palette();
    // The Disabled group is not set, as the comment above explains.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(group, role, colour);
    }
    w->setPalette(p);
  }
}

QFrame* Panel(QWidget* parent, const char* name, bool bevel = true) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  if (bevel) {
    // A raised panel with a one-pixel line; without a bevel the frame keeps QFrame's default,
    // which has no frame.
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
  }
  return panel;
}

QFrame* Bar(QWidget* parent, const char* name) {
  auto* bar = new QFrame(parent);
  bar->setObjectName(name);
  // A 2 px strip that serves as a separator line in the summary panel.
  bar->setFixedHeight(2);
  return bar;
}

QLabel* SummaryLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new FittingLabel(U(text), parent);
  label->setObjectName(name);
  // 17 px high, so four of these fit under the title in the fixed-height summary panel.
  label->setFixedHeight(17);
  Style(label, 14, true, kGreen);
  return label;
}

QLabel* HiddenLabel(QWidget* parent, const char* name, const char* text, int pixelSize) {
  // These labels are parented to the panel but never added to a layout. They only receive
  // captions.
  auto* label = new NeverShownLabel(U(text), parent);
  label->setObjectName(name);
  Style(label, pixelSize, true);
  return label;
}

// A layout of the panel's children with no spacing, margin pixels inside its edge.
template <class Layout>
Layout* Tight(QWidget* panel, int margin = 1) {
  auto* layout = new Layout(panel);
  // Margins are the same on all four sides; Panel's frame line lies outside them.
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(0);
  return layout;
}

template <class W>
W* Named(W* widget, const char* name) {
  // Returns the same pointer, so construction, naming and assignment fit in one expression.
  widget->setObjectName(name);
  return widget;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  // The global is set before any widget exists.
  MainForm = this;
  // Reopens the gate that a closing window raises, so calls from workers run on this window again.
  SetUiClosing(false);
  setObjectName("MainForm");
  setWindowTitle(U(kCaption));
  InitPictureResources();
  setWindowIcon(QIcon(":/pictures/tovrin.png"));
  QFont base(QStringLiteral("Tahoma"));
  // The base font is inherited by every child; Style overrides it per widget.
  base.setPixelSize(13);
  setFont(base);

  spl1 = Named(new QSplitter(Qt::Horizontal, this), "spl1");
  spl1->setHandleWidth(1);
  spl1->setChildrenCollapsible(false);
  BuildLeftColumn();
  BuildRightArea();
  spl1->addWidget(pnl1);
  spl1->addWidget(pnl2);
  // Only the right area takes extra width, so the left column keeps its designed width as the
  // window grows.
  spl1->setStretchFactor(0, 0);
  spl1->setStretchFactor(1, 1);
  // 197 + 785 plus the 1 px handle fill the 983 px width set below.
  spl1->setSizes({197, 785});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(spl1);

  resize(983, 596);
  // Centres the window on its screen's available area, using the size set just before.
  if (QScreen* s = screen()) {
    QRect r(QPoint(0, 0), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }

  connect(btnScan, &QPushButton::clicked, this, &TMainForm::btnScanClick);
  connect(btnRecover, &QPushButton::clicked, this, &TMainForm::btnRecoverClick);
  connect(btn1, &QPushButton::clicked, this, &TMainForm::btn1Click);
  connect(btnRunAsAdmin, &QPushButton::clicked, this, &TMainForm::btnRunAsAdminClick);
  connect(btn2, &QToolButton::clicked, this, &TMainForm::btn2Click);
  // Enter in the search box presses 搜索, which does nothing while it is disabled.
  connect(edt1, &QLineEdit::returnPressed, btn2, &QToolButton::click);
  connect(chk1, &QCheckBox::toggled, this, &TMainForm::chk1Click);
  connect(dirlstDLB, &DirectoryListBox::directoryChanged, this, &TMainForm::dirlstDLBChange);
  connect(lv1->header(), &QHeaderView::sectionClicked, this, &TMainForm::lv1ColumnClick);

  connect(btnOpenImage, &QPushButton::clicked, this, &TMainForm::btnOpenImageClick);
  // Files dropped on the volume list are handed to OpenImages.
  connect(lstDriveList, &DriveListWidget::filesDropped, this, &TMainForm::OpenImages);
  // The volume summary follows the list's selection.
  connect(lstDriveList, &QListWidget::itemSelectionChanged, this, &TMainForm::ShowVolumeSummary);
  connect(btnSaveScan, &QPushButton::clicked, this, &TMainForm::btnSaveScanClick);
  connect(btnExport, &QPushButton::clicked, this, &TMainForm::btnExportClick);
  connect(btnFolder, &QToolButton::clicked, this, &TMainForm::btnFolderClick);
  // Every change to any filter input reapplies the filter at once, with no delay.
  connect(cbbType, &QComboBox::currentIndexChanged, this, &TMainForm::ApplyFilter);
  for (QLineEdit* size : {edtMinSize, edtMaxSize})
    connect(size, &QLineEdit::textChanged, this, &TMainForm::ApplyFilter);
  for (QDateEdit* date : {dtpFrom, dtpTo})
    connect(date, &QDateEdit::dateChanged, this, &TMainForm::ApplyFilter);
  for (QCheckBox* box : {chkDate, chkWhole})
    connect(box, &QCheckBox::toggled, this, &TMainForm::ApplyFilter);
  // The deleted count follows the number of rows the filter model shows.
  connect(lv1->Filter(), &ResultFilterModel::shownCountChanged, this, &TMainForm::UpdateDelCount);
  // A search again moves to the next match only while the text and the
  // list are what they were.
  connect(edt1, &QLineEdit::textEdited, this, [this] { searchCurrent_ = false; });
  connect(lv1->Items(), &QAbstractItemModel::modelReset, this, [this] { searchCurrent_ = false; });
  connect(lv1, &QWidget::customContextMenuRequested, this, &TMainForm::lv1ContextMenu);
  // The preview follows the selection, once it has settled.
  auto* previewDelay = new QTimer(this);
  previewDelay->setSingleShot(true);
  previewDelay->setInterval(100);
  connect(previewDelay, &QTimer::timeout, this, &TMainForm::PreviewSelection);
  // qOverload<> picks the start() that takes no arguments, so the 100 ms interval set above is
  // used.
  connect(lv1->selectionModel(), &QItemSelectionModel::selectionChanged, previewDelay,
          qOverload<>(&QTimer::start));
  connect(btnPreview, &QToolButton::toggled, this, [this](bool on) {
    // Hides or shows the pane and refreshes the preview at once, without waiting for the timer.
    pnlPreview->setVisible(on);
    PreviewSelection();
  });

  // Called last, because it fills the drive list and calls dirlstDLBChange, which need the widgets
  // and connections above.
  FormCreate();
}

TMainForm::~TMainForm() {
  // FormDestroy runs while every member widget still exists, so workers that are still finishing
  // can be waited for first.
  FormDestroy();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildLeftColumn() {
  pnl1 = Panel(this, "pnl1");
  // The left column never gets narrower than designed: when the window
  // shrinks, the result list gives way.
  pnl1->setMinimumWidth(197);
  auto* column = Tight<QVBoxLayout>(pnl1);

  pnl4 = Panel(pnl1, "pnl4");
  pnl4->setFixedHeight(33);
  auto* buttons = Tight<QHBoxLayout>(pnl4);
  btnScan = Named(new QPushButton(U("磁盘扫描"), pnl4), "btnScan");
  Style(btnScan, 13, true, kGreen);
  btnScan->setCursor(Qt::PointingHandCursor);
  // The scan button takes the panel's spare width; btn1 stays 74 px wide.
  btnScan->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  btn1 = Named(new QPushButton(U("赞赏"), pnl4), "btn1");
  Style(btn1, 13, true, Qt::black);
  btn1->setFixedWidth(74);
  btn1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  buttons->addWidget(btnScan);
  buttons->addWidget(btn1);
  column->addWidget(pnl4);

  lstDriveList = Named(new DriveListWidget(pnl1), "lstDriveList");
  Style(lstDriveList, 16, false);
  lstDriveList->setItemDelegate(new VolumeListDelegate(19, lstDriveList));
  lstDriveList->setUniformItemSizes(true);
  lstDriveList->setSelectionMode(QAbstractItemView::SingleSelection);
  // Stretch 1 gives the volume list all of the column's spare height.
  column->addWidget(lstDriveList, 1);

  // Looks like the button bar above the list.
  pnlOpen = Panel(pnl1, "pnlOpen");
  pnlOpen->setFixedHeight(33);
  auto* open = Tight<QHBoxLayout>(pnlOpen);
  btnOpenImage = Named(new QPushButton(U("打开镜像…"), pnlOpen), "btnOpenImage");  // open image
  Style(btnOpenImage, 13, true, kGreen);
  btnOpenImage->setCursor(Qt::PointingHandCursor);
  btnOpenImage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  open->addWidget(btnOpenImage);
  column->addWidget(pnlOpen);

  lblMapFile = Named(new QLabel(pnl1), "lblMapFile");
  lblMapFile->setWordWrap(true);
  Style(lblMapFile, 12, false, kMaroon);
  // Hidden until other code shows it.
  lblMapFile->hide();
  column->addWidget(lblMapFile);

  pnlRights = Panel(pnl1, "pnlRights", false);
  auto* rights = new QVBoxLayout(pnlRights);
  rights->setContentsMargins(4, 3, 4, 4);
  rights->setSpacing(3);
  lblRights = Named(new QLabel(pnlRights), "lblRights");
  lblRights->setWordWrap(true);
  Style(lblRights, 12, false, kMaroon);
  btnRunAsAdmin =
      Named(new QPushButton(U("以管理员身份重新启动"), pnlRights),  // restart as administrator
            "btnRunAsAdmin");
  Style(btnRunAsAdmin, 12, true);
  btnRunAsAdmin->setCursor(Qt::PointingHandCursor);
  rights->addWidget(lblRights);
  rights->addWidget(btnRunAsAdmin);
  // Hidden until other code shows it.
  pnlRights->hide();
  column->addWidget(pnlRights);

  pnl12 = Panel(pnl1, "pnl12");
  // 126 px holds the 32 px title, four 17 px labels and two 2 px bars, 104 px in all; the stretch
  // above the lower bar takes the rest.
  pnl12->setFixedHeight(126);
  auto* summary = Tight<QVBoxLayout>(pnl12);
  spl2 = Bar(pnl12, "spl2");
  lblDrive_Title = Named(new QLabel(U("驱动器常规信息"), pnl12), "lblDrive_Title");
  lblDrive_Title->setFixedHeight(32);
  lblDrive_Title->setAlignment(Qt::AlignCenter);
  Style(lblDrive_Title, 16, true, kBlue);
  lblDriveName = SummaryLabel(pnl12, "lblDriveName", "驱动器名称: 未知");
  lblDriveSerial = SummaryLabel(pnl12, "lblDriveSerial", "序号:   未知");
  lblDriveSize = SummaryLabel(pnl12, "lblDriveSize", "大小:   未知");
  lblDriveMFTRecordsCount = SummaryLabel(pnl12, "lblDriveMFTRecordsCount", "文件数量:   0");
  spl3 = Bar(pnl12, "spl3");
  for (QWidget* w :
       std::initializer_list<QWidget*>{spl2, lblDrive_Title, lblDriveName, lblDriveSerial,
                                       lblDriveSize, lblDriveMFTRecordsCount})
    summary->addWidget(w);
  summary->addStretch(1);
  summary->addWidget(spl3);
  // These four labels are never added to the summary layout.
  lblDriveMFTSize = HiddenLabel(pnl12, "lblDriveMFTSize", "MFT大小: 未知", 11);
  lblDriveMFTLocation = HiddenLabel(pnl12, "lblDriveMFTLocation", "MFT位置: 未知", 11);
  lbl1 = HiddenLabel(pnl12, "lbl1", "文件保存路径:", 13);
  lbl2 = HiddenLabel(pnl12, "lbl2", "NTFS格式磁盘列表:", 13);
  column->addWidget(pnl12);

  drvcbbDCB = Named(new DriveComboBox(pnl1), "drvcbbDCB");
  Style(drvcbbDCB, 16, true);
  drvcbbDCB->setFixedHeight(25);
  column->addWidget(drvcbbDCB);

  dirlstDLB = Named(new DirectoryListBox(pnl1), "dirlstDLB");
  Style(dirlstDLB, 16, false);
  dirlstDLB->setFixedHeight(200);
  // Links the drive combo to the directory list.
  drvcbbDCB->setDirList(dirlstDLB);
  column->addWidget(dirlstDLB);

  edtPath = Named(new QLineEdit(pnl1), "edtPath");
  // Shows a path but does not let the user edit it.
  edtPath->setReadOnly(true);
  edtPath->setFixedHeight(24);
  column->addWidget(edtPath);
}

void TMainForm::BuildRightArea() {
  pnl2 = Panel(this, "pnl2");
  auto* area = Tight<QVBoxLayout>(pnl2);

  pnl3 = Panel(pnl2, "pnl3");
  pnl3->setFixedHeight(33);
  auto* bar = Tight<QHBoxLayout>(pnl3);
  btnRecover = Named(new QPushButton(U("恢复文件"), pnl3), "btnRecover");
  Style(btnRecover, 13, true, kPurple);
  btnRecover->setFixedWidth(75);
  btnRecover->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // The check box and the three naming options take the width of their
  // captions: with the third option the bar must still hold the deleted
  // count and the search box in a window of 983 pixels.
  chk1 = Named(new QCheckBox(U("全部选中"), pnl3), "chk1");
  Style(chk1, 13, true, kFuchsia);
  rb1 = Named(new QRadioButton(U("原文件名保存"), pnl3), "rb1");
  Style(rb1, 13, true, kFuchsia);
  rb1->setChecked(true);
  rb2 = Named(new QRadioButton(U("分配文件名保存"), pnl3), "rb2");
  Style(rb2, 13, true, kFuchsia);
  rb3 = Named(new QRadioButton(U("原目录结构保存"), pnl3), "rb3");
  Style(rb3, 13, true, kFuchsia);
  for (QWidget* option : std::initializer_list<QWidget*>{chk1, rb1, rb2, rb3})
    option->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  lblDelCount = Named(new DeletedCountLabel(U("已删除数量: 0"), pnl3), "lblDelCount");
  Style(lblDelCount, 13, true, kMaroon);
  bar->addWidget(btnRecover);
  bar->addSpacing(4);
  bar->addWidget(chk1);
  bar->addWidget(rb1);
  bar->addWidget(rb2);
  bar->addWidget(rb3);
  bar->addSpacing(6);
  bar->addWidget(lblDelCount);
  // The stretch sits before the search panel, so the search box is pushed to the right end of the
  // bar.
  bar->addStretch(1);

  // 221 wide where the bar has room, narrower (never below 120) where the
  // deleted count needs it.
  pnl6 = Panel(pnl3, "pnl6", false);
  pnl6->setMinimumWidth(120);
  pnl6->setMaximumWidth(221);
  pnl6->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // No margin, so the edit and button fill the panel.
  auto* search = Tight<QHBoxLayout>(pnl6, 0);
  edt1 = Named(new QLineEdit(pnl6), "edt1");
  Style(edt1, 13, true, kNavy);
  btn2 = Named(new QToolButton(pnl6), "btn2");
  btn2->setText(U("搜索"));
  Style(btn2, 13, false, kNavy);
  // Clicking 搜索 leaves keyboard focus in the search box, so the search can be repeated with Enter.
  btn2->setFocusPolicy(Qt::NoFocus);
  btn2->setFixedWidth(52);
  btn2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  search->addWidget(edt1, 1);
  search->addWidget(btn2);
  bar->addWidget(pnl6);
  area->addWidget(pnl3);

  BuildFilterRow();
  area->addWidget(pnlFilter);

  splList = Named(new QSplitter(Qt::Vertical, pnl2), "splList");
  splList->setChildrenCollapsible(false);
  splList->setHandleWidth(4);
  lv1 = Named(new ResultListView(splList), "lv1");
  lv1->setContextMenuPolicy(Qt::CustomContextMenu);
  pnlPreview = new PreviewPane(splList);
  pnlPreview->setMinimumHeight(80);
  splList->addWidget(lv1);
  splList->addWidget(pnlPreview);
  // Only the list grows with the splitter; the preview keeps the height it was given.
  splList->setStretchFactor(0, 1);
  splList->setStretchFactor(1, 0);
  splList->setSizes({300, 170});
  area->addWidget(splList, 1);

  pnl5 = Panel(pnl2, "pnl5");
  pnl5->setFixedHeight(28);
  auto* progress = new QHBoxLayout(pnl5);
  progress->setContentsMargins(1, 1, 1, 1);
  progress->setSpacing(2);
  btnSaveScan = Named(new QPushButton(U("保存扫描结果…"), pnl5), "btnSaveScan");  // save scan
  btnExport = Named(new QPushButton(U("导出列表…"), pnl5), "btnExport");          // export list
  for (QPushButton* b : {btnSaveScan, btnExport}) {
    Style(b, 13, true, kNavy);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    progress->addWidget(b);
  }
  pb1 = Named(new QProgressBar(pnl5), "pb1");
  pb1->setTextVisible(false);
  // Starts at 0 of 100 with no text, so the bar is empty until a scan moves it.
  pb1->setRange(0, 100);
  pb1->setValue(0);
  progress->addWidget(pb1, 1);
  btnPreview = Named(new QToolButton(pnl5), "btnPreview");
  btnPreview->setText(U("预览"));  // preview
  Style(btnPreview, 13, false, kNavy);
  btnPreview->setCheckable(true);
  // Checked from the start, so the preview pane is shown.
  btnPreview->setChecked(true);
  btnPreview->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  progress->addWidget(btnPreview);
  area->addWidget(pnl5);

  Memo1 = Named(new QPlainTextEdit(pnl2), "Memo1");
  // Placed at a fixed position outside any layout, and hidden.
  Memo1->setGeometry(593, 520, 184, 42);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->hide();
}

void TMainForm::BuildFilterRow() {
  pnlFilter = Panel(pnl2, "pnlFilter");
  pnlFilter->setFixedHeight(30);
  auto* row = Tight<QHBoxLayout>(pnlFilter, 2);
  row->setSpacing(2);
  // Adds a bold navy caption at the current end of the row.
  const auto label = [this, row](const char* text) {
    auto* l = new QLabel(U(text), pnlFilter);
    Style(l, 13, true, kNavy);
    row->addWidget(l);
  };
  const auto dash = [this, row] { row->addWidget(new QLabel(QStringLiteral("–"), pnlFilter)); };

  label("类型");  // type
  cbbType = Named(new QComboBox(pnlFilter), "cbbType");
  // Filled in TypeGroup order, so each combo index equals its TypeGroup value.
  for (int g = 0; g < kTypeGroupCount; ++g)
    cbbType->addItem(TypeGroupText(static_cast<TypeGroup>(g)));
  row->addWidget(cbbType);
  row->addSpacing(4);

  label("大小");  // size
  edtMinSize = Named(new QLineEdit(pnlFilter), "edtMinSize");
  edtMaxSize = Named(new QLineEdit(pnlFilter), "edtMaxSize");
  // smallest / largest: a number in KB, or with a unit (500K, 2M, 1.5G)
  edtMinSize->setPlaceholderText(U("最小"));
  edtMaxSize->setPlaceholderText(U("最大"));
  for (QLineEdit* size : {edtMinSize, edtMaxSize}) {
    size->setFixedWidth(48);
    size->setToolTip(U("以 KB 计的数字，或带单位：500K、2M、1.5G"));  // in KB, or with a unit
  }
  row->addWidget(edtMinSize);
  dash();
  row->addWidget(edtMaxSize);
  row->addSpacing(4);

  chkDate = Named(new QCheckBox(U("修改时间"), pnlFilter), "chkDate");  // modification time
  Style(chkDate, 13, true, kNavy);
  row->addWidget(chkDate);
  dtpFrom = Named(new QDateEdit(pnlFilter), "dtpFrom");
  dtpTo = Named(new QDateEdit(pnlFilter), "dtpTo");
  const QDate today = QDate::currentDate();
  // The default range runs from one month before today to today.
  dtpFrom->setDate(today.addMonths(-1));
  dtpTo->setDate(today);
  for (QDateEdit* date : {dtpFrom, dtpTo}) {
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date->setFixedWidth(106);
    // Both dates start disabled and follow the state of the modification-time check box.
    date->setEnabled(false);
    connect(chkDate, &QCheckBox::toggled, date, &QWidget::setEnabled);
  }
  row->addWidget(dtpFrom);
  dash();
  row->addWidget(dtpTo);
  row->addSpacing(4);

  chkWhole = Named(new QCheckBox(U("只显示可完整恢复的"), pnlFilter), "chkWhole");
  Style(chkWhole, 13, true, kFuchsia);
  row->addWidget(chkWhole);
  // The stretch pushes the original-folder button to the right end of the row.
  row->addStretch(1);

  btnFolder = Named(new QToolButton(pnlFilter), "btnFolder");
  btnFolder->setText(U("原路径…"));  // original folder
  Style(btnFolder, 13, false, kNavy);
  btnFolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  row->addWidget(btnFolder);
}

void TMainForm::FormCreate() {
  // The column lock is installed before the drive list is filled.
  InstallColumnLock();
  FillDriveList();
  IsScanning = false;
  // The scan starts out idle and not asked to stop.
  StopScan = false;
  dirlstDLBChange();
}

void TMainForm::FormDestroy() {
  // Workers may still run: the scan is asked to stop, calls they make into
  // the window return at once from now on, and each is waited for.
  StopScan = true;
  // WaitForWorkers also raises the closing gate.
  WaitForWorkers();
  RemoveColumnLock();
}

void TMainForm::btn1Click() {
  // Does nothing when no ZsForm exists.
  if (!ZsForm) return;
  ZsForm->show();
  // Brings an already open window to the front and gives it focus.
  ZsForm->raise();
  ZsForm->activateWindow();
}

void TMainForm::showEvent(QShowEvent* event) {
  // The show handler runs once, before the window first appears.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QWidget::showEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Only events from the result list's header and the header's viewport go to ListViewWndProc;
  // every other event gets the default handling.
  if (lv1 && (watched == lv1->header() || watched == lv1->header()->viewport()))
    return ListViewWndProc(watched, event);
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovrin
