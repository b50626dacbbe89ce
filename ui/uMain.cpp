#include "ui/uMain.h"

#include <QCheckBox>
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
#include <QToolButton>
#include <QVBoxLayout>

#include "scan/ScanFlags.h"
#include "ui/UiThreadCall.h"
#include "ui/uZs.h"

namespace tovrin {

int SortColumn = 0;
QStringList ImageArguments;
TMainForm* MainForm = nullptr;

namespace {

const char kCaption[] =
    "Tovrin数据恢复V1.2  ( 文件恢复工具，无需安装， 免费软件，请多提宝贵建议 :  "
    "tovrin@example.org)";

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
    QLabel::setVisible(false);
  }
  void setVisible(bool) override { QLabel::setVisible(false); }
};

// A label of the volume summary: a caption too long for the column (a
// 16-digit serial, a long volume label) is drawn in a smaller font until it
// fits, and cut at its end only below the smallest readable size.
class FittingLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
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
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          metrics.elidedText(text(), Qt::ElideRight, area.width()),
                          foregroundRole());
  }
};

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

void Style(QWidget* w, int pixelSize, bool bold, const QColor& colour = QColor()) {
  QFont f = w->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  w->setFont(f);
  if (colour.isValid()) {
    // Enabled only: a disabled control keeps the style's grey, so that it
    // looks as unusable as it is.
    QPalette p = w->palette();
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
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
  }
  return panel;
}

QFrame* Bar(QWidget* parent, const char* name) {
  auto* bar = new QFrame(parent);
  bar->setObjectName(name);
  bar->setFixedHeight(2);
  return bar;
}

QLabel* SummaryLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new FittingLabel(U(text), parent);
  label->setObjectName(name);
  label->setFixedHeight(17);
  Style(label, 14, true, kGreen);
  return label;
}

QLabel* HiddenLabel(QWidget* parent, const char* name, const char* text, int pixelSize) {
  auto* label = new NeverShownLabel(U(text), parent);
  label->setObjectName(name);
  Style(label, pixelSize, true);
  return label;
}

// A layout of the panel's children with no spacing, margin pixels inside its edge.
template <class Layout>
Layout* Tight(QWidget* panel, int margin = 1) {
  auto* layout = new Layout(panel);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(0);
  return layout;
}

template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  MainForm = this;
  SetUiClosing(false);
  setObjectName("MainForm");
  setWindowTitle(U(kCaption));
  InitPictureResources();
  setWindowIcon(QIcon(":/pictures/tovrin.png"));
  QFont base(QStringLiteral("Tahoma"));
  base.setPixelSize(13);
  setFont(base);

  spl1 = Named(new QSplitter(Qt::Horizontal, this), "spl1");
  spl1->setHandleWidth(1);
  spl1->setChildrenCollapsible(false);
  BuildLeftColumn();
  BuildRightArea();
  spl1->addWidget(pnl1);
  spl1->addWidget(pnl2);
  spl1->setStretchFactor(0, 0);
  spl1->setStretchFactor(1, 1);
  spl1->setSizes({197, 785});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(spl1);

  resize(983, 596);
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

  FormCreate();
}

TMainForm::~TMainForm() {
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
  btnScan->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  btn1 = Named(new QPushButton(U("赞赏"), pnl4), "btn1");
  Style(btn1, 13, true, Qt::black);
  btn1->setFixedWidth(74);
  btn1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  buttons->addWidget(btnScan);
  buttons->addWidget(btn1);
  column->addWidget(pnl4);

  lstDriveList = Named(new QListWidget(pnl1), "lstDriveList");
  Style(lstDriveList, 16, false);
  lstDriveList->setItemDelegate(new VolumeListDelegate(19, lstDriveList));
  lstDriveList->setUniformItemSizes(true);
  lstDriveList->setSelectionMode(QAbstractItemView::SingleSelection);
  column->addWidget(lstDriveList, 1);

  lblMapFile = Named(new QLabel(pnl1), "lblMapFile");
  lblMapFile->setWordWrap(true);
  Style(lblMapFile, 12, false, kMaroon);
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
  pnlRights->hide();
  column->addWidget(pnlRights);

  pnl12 = Panel(pnl1, "pnl12");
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
  drvcbbDCB->setDirList(dirlstDLB);
  column->addWidget(dirlstDLB);

  edtPath = Named(new QLineEdit(pnl1), "edtPath");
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
  lblDelCount = Named(new QLabel(U("已删除数量: 0"), pnl3), "lblDelCount");
  Style(lblDelCount, 13, true, kMaroon);
  bar->addWidget(btnRecover);
  bar->addSpacing(4);
  bar->addWidget(chk1);
  bar->addWidget(rb1);
  bar->addWidget(rb2);
  bar->addWidget(rb3);
  bar->addSpacing(6);
  bar->addWidget(lblDelCount);
  bar->addStretch(1);

  // 221 wide where the bar has room, narrower (never below 120) where the
  // deleted count needs it.
  pnl6 = Panel(pnl3, "pnl6", false);
  pnl6->setMinimumWidth(120);
  pnl6->setMaximumWidth(221);
  pnl6->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* search = Tight<QHBoxLayout>(pnl6, 0);
  edt1 = Named(new QLineEdit(pnl6), "edt1");
  Style(edt1, 13, true, kNavy);
  btn2 = Named(new QToolButton(pnl6), "btn2");
  btn2->setText(U("搜索"));
  Style(btn2, 13, false, kNavy);
  btn2->setFocusPolicy(Qt::NoFocus);
  btn2->setFixedWidth(52);
  btn2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  search->addWidget(edt1, 1);
  search->addWidget(btn2);
  bar->addWidget(pnl6);
  area->addWidget(pnl3);

  lv1 = Named(new ResultListView(pnl2), "lv1");
  area->addWidget(lv1, 1);

  pnl5 = Panel(pnl2, "pnl5");
  pnl5->setFixedHeight(28);
  auto* progress = new QHBoxLayout(pnl5);
  progress->setContentsMargins(1, 1, 1, 1);
  pb1 = Named(new QProgressBar(pnl5), "pb1");
  pb1->setTextVisible(false);
  pb1->setRange(0, 100);
  pb1->setValue(0);
  progress->addWidget(pb1);
  area->addWidget(pnl5);

  Memo1 = Named(new QPlainTextEdit(pnl2), "Memo1");
  Memo1->setGeometry(593, 520, 184, 42);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->hide();
}

void TMainForm::FormCreate() {
  InstallColumnLock();
  FillDriveList();
  IsScanning = false;
  StopScan = false;
  edtPath->setText(dirlstDLB->currentDirectory());
}

void TMainForm::FormDestroy() {
  // Workers may still run: the scan is asked to stop, calls they make into
  // the window return at once from now on, and each is waited for.
  StopScan = true;
  WaitForWorkers();
  RemoveColumnLock();
}

void TMainForm::btn1Click() {
  if (!ZsForm) return;
  ZsForm->show();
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
  if (lv1 && (watched == lv1->header() || watched == lv1->header()->viewport()))
    return ListViewWndProc(watched, event);
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovrin
