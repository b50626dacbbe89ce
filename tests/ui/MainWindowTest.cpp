/*
 * Checks the main window against its design: the initial state, captions, colours, fonts, sizes
 * and layout at 983 x 596, the result list's columns, and the appreciation dialog. Each test gets
 * a freshly shown TMainForm from ShowMainWindow, which TearDown closes, so resizing or relabelling
 * in one test does not carry into the next. Several tests grab a widget as an image and count
 * pixels near a colour, so they check what is drawn and not only what the properties say.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "scan/ScanFlags.h"
#include "tests/ui/ShownMainWindow.h"
#include "ui/uMain.h"
#include "ui/uZs.h"

namespace tovrin {
namespace {

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override { form_ = test::ShowMainWindow(); }
  void TearDown() override { test::CloseMainWindow(form_); }
  std::unique_ptr<TMainForm> form_;
};

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST_F(MainWindowTest, StartsInItsInitialState) {
  TMainForm& f = *form_;
  // The global MainForm must point at the form that was shown.
  EXPECT_EQ(MainForm, &f);
  EXPECT_EQ(f.size(), QSize(983, 596));  // client area
  EXPECT_TRUE(f.windowTitle().startsWith(
      U("Tovrin数据恢复V1.2  ( 文件恢复工具，无需安装， 免费软件，请多提宝贵建议 :  ")));
  EXPECT_TRUE(f.windowTitle().endsWith(")"));
  EXPECT_FALSE(f.windowIcon().isNull());

  EXPECT_EQ(f.lstDriveList->currentRow(), -1);
  EXPECT_TRUE(f.lstDriveList->selectedItems().isEmpty());
  EXPECT_TRUE(f.rb1->isChecked());
  EXPECT_FALSE(f.rb2->isChecked());
  EXPECT_FALSE(f.chk1->isChecked());
  EXPECT_TRUE(f.edt1->text().isEmpty());
  EXPECT_EQ(f.lv1->Items()->RowCount(), 0);
  // Before any scan, all four buttons accept clicks.
  for (QWidget* button : {static_cast<QWidget*>(f.btnScan), static_cast<QWidget*>(f.btnRecover),
                          static_cast<QWidget*>(f.btn1), static_cast<QWidget*>(f.btn2)})
    EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  EXPECT_FALSE(IsScanning);
  EXPECT_FALSE(StopScan);
  // No volume has been read yet, so the disk information equals a value-initialised one.
  EXPECT_EQ(f.diskInfo, TDISK_INFORMATION{});
  EXPECT_EQ(f.MyNoWaitWnd, nullptr);

  // The directory list starts at the process's current directory, and the read-only path box shows
  // the same path.
  EXPECT_EQ(f.dirlstDLB->currentDirectory(), QDir::current().canonicalPath());
  EXPECT_EQ(f.edtPath->text(), f.dirlstDLB->currentDirectory());
  EXPECT_TRUE(f.edtPath->isReadOnly());
  EXPECT_FALSE(f.drvcbbDCB->currentMountPoint().isEmpty());

  EXPECT_EQ(f.btnScan->text(), U("磁盘扫描"));
  EXPECT_EQ(f.btnRecover->text(), U("恢复文件"));
  EXPECT_EQ(f.btn1->text(), U("赞赏"));
  EXPECT_EQ(f.btn2->text(), U("搜索"));
  EXPECT_EQ(f.btn2->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(f.chk1->text(), U("全部选中"));
  EXPECT_EQ(f.rb1->text(), U("原文件名保存"));
  EXPECT_EQ(f.rb2->text(), U("分配文件名保存"));
  EXPECT_EQ(f.lblDelCount->text(), U("已删除数量: 0"));
  EXPECT_EQ(f.lblDrive_Title->text(), U("驱动器常规信息"));
  // No volume is selected: the design's captions, whatever the listing probed.
  EXPECT_EQ(f.lblDriveName->text(), U("驱动器名称: 未知"));
  EXPECT_EQ(f.lblDriveSerial->text(), U("序号:   未知"));
  EXPECT_EQ(f.lblDriveSize->text(), U("大小:   未知"));
  EXPECT_EQ(f.lblDriveMFTRecordsCount->text(), U("文件数量:   0"));
  EXPECT_EQ(f.pb1->value(), 0);

  EXPECT_EQ(f.spl1->sizes(), QList<int>({197, 785}));
  // Memo1 stays hidden but keeps its designed size and wrapping.
  EXPECT_FALSE(f.Memo1->isVisible());
  EXPECT_EQ(f.Memo1->size(), QSize(184, 42));
  EXPECT_EQ(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(MainWindowTest, HiddenLabelsNeverShow) {
  TMainForm& f = *form_;
  // The labels and captions are paired by index.
  const QList<QLabel*> hidden{f.lblDriveMFTSize, f.lblDriveMFTLocation, f.lbl1, f.lbl2};
  const QStringList captions{U("MFT大小: 未知"), U("MFT位置: 未知"), U("文件保存路径:"),
                             U("NTFS格式磁盘列表:")};
  for (int i = 0; i < hidden.size(); ++i) {
    EXPECT_EQ(hidden[i]->text(), captions[i]);
    EXPECT_FALSE(hidden[i]->isVisible());
    // Both show() and setVisible(true) are tried, and events are processed before the check, so
    // the label stays hidden whatever a scan does to it.
    hidden[i]->setText("MFT 0x4000");  // what a scan does
    hidden[i]->show();
    hidden[i]->setVisible(true);
    QApplication::processEvents();
    EXPECT_FALSE(hidden[i]->isVisible()) << hidden[i]->objectName().toStdString();
  }
}

TEST_F(MainWindowTest, ControlsCarryTheirColoursAndFonts) {
  TMainForm& f = *form_;
  struct Case {
    QWidget* widget;
    QPalette::ColorRole role;
    QColor colour;
    bool bold;
  };
  const Case cases[] = {
      {f.btnScan, QPalette::ButtonText, QColor(0, 128, 0), true},
      {f.btn1, QPalette::ButtonText, QColor(0, 0, 0), true},
      {f.btnRecover, QPalette::ButtonText, QColor(128, 0, 128), true},
      {f.chk1, QPalette::WindowText, QColor(255, 0, 255), true},
      {f.rb1, QPalette::WindowText, QColor(255, 0, 255), true},
      {f.rb2, QPalette::WindowText, QColor(255, 0, 255), true},
      {f.lblDelCount, QPalette::WindowText, QColor(128, 0, 0), true},
      {f.edt1, QPalette::Text, QColor(0, 0, 128), true},
      {f.btn2, QPalette::ButtonText, QColor(0, 0, 128), false},
      {f.lblDrive_Title, QPalette::WindowText, QColor(0, 0, 255), true},
      {f.lblDriveName, QPalette::WindowText, QColor(0, 128, 0), true},
      {f.lblDriveMFTRecordsCount, QPalette::WindowText, QColor(0, 128, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    // Each case checks one palette role and the bold flag, so a colour set on the wrong role
    // fails.
    EXPECT_EQ(c.widget->palette().color(c.role), c.colour);
    EXPECT_EQ(c.widget->font().bold(), c.bold);
  }
  // The form's own pixel size of 13 is the default that the larger list and labels override.
  EXPECT_EQ(f.font().pixelSize(), 13);
  EXPECT_EQ(f.lstDriveList->font().pixelSize(), 16);
  EXPECT_EQ(f.lblDrive_Title->font().pixelSize(), 16);
  EXPECT_EQ(f.lblDriveName->font().pixelSize(), 14);
  EXPECT_EQ(f.btnScan->cursor().shape(), Qt::PointingHandCursor);
}

// Pixels of a control drawn in a clear colour (not grey, black or white).
int ColouredPixels(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int high = std::max({c.red(), c.green(), c.blue()});
      const int low = std::min({c.red(), c.green(), c.blue()});
      // Grey, black and white have equal channels, so (128, 128, 128) gives a spread of 0, while
      // the green caption (0, 128, 0) gives 128 and is counted.
      if (high - low >= 64) ++count;
    }
  }
  return count;
}

TEST_F(MainWindowTest, DisabledControlsLookDisabled) {
  TMainForm& f = *form_;
  // btn1 is left out because its black caption has no spread and would count 0 pixels even when
  // enabled.
  for (QWidget* w : std::initializer_list<QWidget*>{f.btnScan, f.btnRecover, f.btn2, f.chk1, f.rb1,
                                                    f.rb2, f.rb3}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_GT(ColouredPixels(w), 0) << "enabled: its caption in its colour";
    w->setEnabled(false);
    EXPECT_EQ(ColouredPixels(w), 0) << "disabled: a grey caption";
    // Re-enabling the widget leaves the form as it was for the next widget and the next test.
    w->setEnabled(true);
  }
}

// The rightmost pixel column of a label that holds a pixel of its caption's
// colour; -1 when none does.
int RightmostCaptionColumn(QLabel* label) {
  const QImage image = label->grab().toImage();
  const QColor caption = label->palette().color(QPalette::WindowText);
  // Columns are scanned from the right, so the first column with a matching pixel is the
  // rightmost; the summed channel distance under 96 allows for antialiasing, e.g. (20, 100, 30)
  // against (0, 128, 0) gives 20 + 28 + 30 = 78.
  for (int x = image.width() - 1; x >= 0; --x) {
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - caption.red()) + std::abs(c.green() - caption.green()) +
              std::abs(c.blue() - caption.blue()) <
          96)
        return x;
    }
  }
  return -1;
}

TEST_F(MainWindowTest, SummaryLabelsShowLongValuesWhole) {
  TMainForm& f = *form_;
  const struct {
    QLabel* label;
    QString text;
  } cases[] = {
      {f.lblDriveSerial, U("序号: 21055FC5201AC2E8")},
      {f.lblDriveSerial, U("序号: DDDDDDDDDDDDDDDD")},
      {f.lblDriveName, U("驱动器名称: Windows 10 系统盘")},
      {f.lblDriveSize, U("大小 : 1907729 MB")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    c.label->setText(c.text);
    QApplication::processEvents();
    const int right = RightmostCaptionColumn(c.label);
    // The right edge must lie past half the width, showing the caption is drawn, and more than two
    // pixels short of the edge, showing the label did not clip it.
    EXPECT_GT(right, c.label->width() / 2) << "the caption is drawn";
    EXPECT_LT(right, c.label->width() - 2) << "the caption runs into the edge: cut off";
  }
}

TEST_F(MainWindowTest, TheCommandBarHoldsItsControlsAtTheDesignedSize) {
  // Three naming options, a seven-digit count and the search box, side by
  // side, each whole, in a window of 983 x 596.
  TMainForm& f = *form_;
  // This is a seven-digit count with a full-width colon, the widest the bar is sized for.
  f.lblDelCount->setText(U("已删除数量：1000000"));
  f.resize(983, 596);
  QApplication::processEvents();
  EXPECT_EQ(f.size(), QSize(983, 596));
  const std::vector<QWidget*> bar = {f.btnRecover, f.chk1,        f.rb1, f.rb2,
                                     f.rb3,        f.lblDelCount, f.pnl6};
  // The widgets run left to right in this order, and none overlaps the next.
  for (size_t i = 1; i < bar.size(); ++i)
    EXPECT_LE(bar[i - 1]->geometry().right(), bar[i]->geometry().left())
        << bar[i]->objectName().toStdString();
  // An option at least as wide as its size hint shows its caption whole.
  for (QAbstractButton* option :
       {static_cast<QAbstractButton*>(f.chk1), static_cast<QAbstractButton*>(f.rb1),
        static_cast<QAbstractButton*>(f.rb2), static_cast<QAbstractButton*>(f.rb3)})
    EXPECT_GE(option->width(), option->sizeHint().width()) << option->objectName().toStdString();
  const int right = RightmostCaptionColumn(f.lblDelCount);
  EXPECT_LT(right, f.lblDelCount->width() - 2) << "the count is cut off";
  EXPECT_GE(f.pnl6->width(), 120);
  // The search panel keeps at least 120 pixels and ends within pnl3.
  EXPECT_LE(f.pnl6->geometry().right(), f.pnl3->width());
}

TEST_F(MainWindowTest, EveryColumnFitsTheListAtTheDesignedSize) {
  TMainForm& f = *form_;
  // Two hundred default rows make the vertical scroll bar appear, which narrows the viewport that
  // the columns must fit.
  std::vector<TResultRow> rows(200);  // enough for the vertical scroll bar
  f.lv1->Items()->AppendRows(std::move(rows));
  f.resize(983, 596);
  // processEvents alone may not settle the scroll bar and header after the resize, so the test
  // waits for them.
  QTest::qWait(100);
  QHeaderView* header = f.lv1->header();
  ASSERT_TRUE(f.lv1->verticalScrollBar()->isVisible());
  // A maximum of 0 means no sideways scrolling is needed at this size.
  EXPECT_EQ(f.lv1->horizontalScrollBar()->maximum(), 0);
  for (int c = 0; c < header->count(); ++c) {
    EXPECT_GE(header->sectionViewportPosition(c), 0) << c;
    // Each column must start and end inside the viewport.
    EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c),
              f.lv1->viewport()->width())
        << c;
    // Each header's caption fits its column.
    EXPECT_LE(header->fontMetrics().horizontalAdvance(ResultListModel::HeaderText(c)),
              header->sectionSize(c))
        << c;
  }
}

TEST_F(MainWindowTest, TheDeletedCountIsNeverCut) {
  // The longest count, with the filter's part, in the bar at the designed size.
  TMainForm& f = *form_;
  f.resize(983, 596);
  // The text adds the filter's part to the count, which the label is expected to show on two
  // lines.
  f.SetDelCountText(U("已删除数量：1000000（显示 999999）"));
  QApplication::processEvents();
  QLabel* count = f.lblDelCount;
  // The label is at least as wide as the first line's text, so it does not need to wrap inside the
  // count.
  EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(U("已删除数量：1000000")));
  EXPECT_LE(count->geometry().right(), f.pnl6->geometry().left());
  EXPECT_GE(f.pnl6->width(), 120);
  // Both lines drawn whole: the caption's colour in the lower half, and not
  // on the last rows, where a cut line would end.
  const QImage image = count->grab().toImage();
  const QColor caption = count->palette().color(QPalette::WindowText);
  // This finds the lowest pixel row holding the caption colour, using the same distance rule as
  // RightmostCaptionColumn.
  int lowest = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - caption.red()) + std::abs(c.green() - caption.green()) +
              std::abs(c.blue() - caption.blue()) <
          96)
        lowest = y;
    }
  EXPECT_GT(lowest, image.height() / 2) << "one line only: the rest is cut";
  EXPECT_LT(lowest, image.height() - 1) << "the second line is cut below";
  EXPECT_LT(RightmostCaptionColumn(count), count->width() - 2) << "cut at the right";
}

TEST_F(MainWindowTest, TheLeftColumnKeepsItsWidthWhenTheWindowShrinks) {
  TMainForm& f = *form_;
  // The left column stays at 197 pixels at the minimum size hint, the minimum size and 400 x 300,
  // while the list still keeps some width.
  for (const QSize& size : {f.minimumSizeHint(), f.minimumSize(), QSize(400, 300)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    f.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(f.pnl1->width(), 197);
    EXPECT_GT(f.lv1->width(), 0);
  }
  f.resize(983, 596);
  QApplication::processEvents();
  // Going back to the designed size restores the splitter's designed split.
  EXPECT_EQ(f.spl1->sizes(), QList<int>({197, 785}));
}

TEST_F(MainWindowTest, ResultListColumnsAndOptions) {
  ResultListView* lv = form_->lv1;
  // The design's six columns, then the state and the original folder.
  const QStringList headers{"N",           U("文件名称"), U("类型"), U("大小"),
                            U("创建时间"), U("修改时间"), U("状态"), U("原路径")};
  // Narrower than designed, so that all fit; the last takes what is left.
  const int widths[] = {23, 180, 52, 64, 145, 145, 80, 76};
  ASSERT_EQ(lv->model()->columnCount(), 8);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(lv->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // The first seven columns have exact widths; the last stretches and may only be wider.
    if (c < 7) {
      EXPECT_EQ(lv->header()->sectionSize(c), widths[c]) << c;
    } else {
      EXPECT_GE(lv->header()->sectionSize(c), widths[c]);
    }
    const auto align =
        lv->model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() &
        Qt::AlignHorizontal_Mask;
    // Only "N" and the original path are left-aligned; every other header is centred.
    EXPECT_EQ(align, c == 0 || c == 7 ? Qt::AlignLeft : Qt::AlignHCenter) << c;
  }
  // A narrower window: it scrolls sideways.
  EXPECT_NE(lv->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The third naming option beside the design's two, one group with them.
  EXPECT_EQ(form_->rb3->text(), U("原目录结构保存"));
  // Sharing a parent puts rb3 in the same auto-exclusive group as rb1 and rb2, which the clicks
  // below show by unchecking the others.
  EXPECT_EQ(form_->rb3->parentWidget(), form_->rb2->parentWidget());
  EXPECT_FALSE(form_->rb3->isChecked());
  form_->rb3->click();
  EXPECT_FALSE(form_->rb1->isChecked());
  EXPECT_FALSE(form_->rb2->isChecked());
  form_->rb1->click();
  EXPECT_FALSE(form_->rb3->isChecked());
  EXPECT_EQ(lv->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(lv->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(lv->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(lv->showGrid());
  EXPECT_FALSE(lv->verticalHeader()->isVisible());
  EXPECT_EQ(lv->frameShape(), QFrame::NoFrame);
}

TEST_F(MainWindowTest, AppreciationButtonShowsOneAndTheSameDialog) {
  // A QPointer turns null if the dialog is deleted, which lets the test tell hiding apart from
  // destroying.
  QPointer<TZsForm> dialog = ZsForm;
  EXPECT_FALSE(dialog->isVisible());
  // Repeated clicks keep showing the same dialog rather than opening more.
  for (int i = 0; i < 3; ++i) {
    form_->btn1->click();
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
  }
  EXPECT_FALSE(dialog->isModal());
  dialog->close();
  QApplication::processEvents();
  ASSERT_FALSE(dialog.isNull());  // closing only hides it
  EXPECT_FALSE(dialog->isVisible());
  form_->btn1->click();
  QApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());

  // Exactly one TZsForm exists among the top-level widgets after all the clicks.
  int dialogs = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TZsForm*>(w)) ++dialogs;
  EXPECT_EQ(dialogs, 1);

  EXPECT_EQ(dialog->size(), QSize(295, 282));
  EXPECT_EQ(dialog->windowTitle(), U("感谢您对作者的支持！！"));
  EXPECT_EQ(dialog->img1->geometry(), dialog->rect());
  EXPECT_TRUE(dialog->img1->hasScaledContents());
  const QPixmap picture = dialog->img1->pixmap();
  // The picture is 328 x 324, larger than the 295 x 282 dialog, so the scaled contents shrink it
  // to the label that covers the dialog.
  EXPECT_EQ(picture.size(), QSize(328, 324));
}

}  // namespace
}  // namespace tovrin
