// The filter row over a long result list, offscreen: 200,000 rows (by
// default) of mixed types, sizes, dates, states and folders in the window's
// list view, each filter applied in turn, then lifted. Prints one key=value
// line per filter with the best of ROUNDS wall times (ms) of applying it
// (the view's own update included) and the rows it shows, and the goal.
//
//   tovrin-filter-bench [ROWS [ROUNDS]]

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ui/ResultFilterModel.h"
#include "ui/ResultListModel.h"

namespace {

using namespace tovrin;

// Rows as a volume of office and home files gives them: extensions, folders
// and size texts shared between rows, as a scan shares them.
std::vector<TResultRow> MakeRows(int count) {
  const QStringList extensions{".jpg", ".png",  ".docx", ".pdf", ".txt", ".xlsx", ".mp3",
                               ".mp4", ".zip",  ".dll",  ".tmp", ".log", ".JPG",  ".7z",
                               "",     ".html", ".cab",  ".ini", ".mkv", ".wav"};
  QStringList folders;
  for (int i = 0; i < 2000; ++i)
    folders << QStringLiteral("Users/user/文档/project-%1/part-%2").arg(i % 97).arg(i);
  QStringList sizes;
  for (int k = 1; k <= 4096; k *= 2) sizes << QString::number(k) + QStringLiteral(" KB");
  std::vector<TResultRow> rows;
  rows.reserve(static_cast<size_t>(count));
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < count; ++i) {
    TResultRow row;
    row.record = static_cast<uint64_t>(i) + 16;
    row.caption = QStringLiteral("0x%1").arg(row.record * 1024, 0, 16).toUpper();
    row.ext = extensions[static_cast<int>(next() % extensions.size())];
    row.name = QStringLiteral("file-%1").arg(i) + row.ext;
    const int power = static_cast<int>(next() % 13);
    row.bytes = (int64_t{1} << power) * 1024 - static_cast<int64_t>(next() % 1000);
    row.size = sizes[power];
    // Spread over five years.
    row.modifiedTime =
        133000000000000000ULL + static_cast<uint64_t>(next() % (5 * 365)) * 864000000000ULL;
    row.detailed = true;
    row.clusters = 8;
    row.lostClusters = next() % 10 == 0 ? 3 : 0;
    row.folder = folders[static_cast<int>(next() % folders.size())];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  ResultListView view;
  view.resize(780, 400);
  view.show();
  view.Items()->AppendRows(MakeRows(count));
  // A selection the filters must carry along.
  view.selectionModel()->select(
      QItemSelection(view.model()->index(10, 0), view.model()->index(5000, 0)),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::processEvents();

  const QDate from(2022, 1, 1);
  const struct {
    const char* name;
    std::function<void(RowFilter&)> set;
  } filters[] = {
      {"type_pictures", [](RowFilter& f) { f.type = TypeGroup::Pictures; }},
      {"size_1M_to_4M",
       [](RowFilter& f) {
         f.minBytes = 1 << 20;
         f.maxBytes = 4 << 20;
       }},
      {"modified_one_year",
       [&](RowFilter& f) {
         f.modifiedFrom = from;
         f.modifiedTo = from.addYears(1);
       }},
      {"whole_only", [](RowFilter& f) { f.wholeOnly = true; }},
      {"folder", [](RowFilter& f) { f.folder = QStringLiteral("Users/user/文档/project-7"); }},
      {"all_together",
       [&](RowFilter& f) {
         f.type = TypeGroup::Documents;
         f.minBytes = 100 << 10;
         f.modifiedFrom = from;
         f.wholeOnly = true;
         f.folder = QStringLiteral("Users/user");
       }},
  };
  double worst = 0;
  for (const auto& filter : filters) {
    double best = 1e9;
    int shown = 0;
    for (int round = 0; round < rounds; ++round) {
      RowFilter f;
      filter.set(f);
      QElapsedTimer clock;
      clock.start();
      view.Filter()->SetFilter(f);
      QApplication::processEvents();
      best = std::min(best, clock.nsecsElapsed() / 1e6);
      shown = view.Filter()->ShownCount();
      view.Filter()->SetFilter(RowFilter{});
      QApplication::processEvents();
    }
    worst = std::max(worst, best);
    std::printf("filter=%s rows=%d shown=%d best_ms=%.1f\n", filter.name, count, shown, best);
  }
  double lift = 1e9;
  for (int round = 0; round < rounds; ++round) {
    RowFilter f;
    f.type = TypeGroup::Pictures;
    view.Filter()->SetFilter(f);
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    view.Filter()->SetFilter(RowFilter{});
    QApplication::processEvents();
    lift = std::min(lift, clock.nsecsElapsed() / 1e6);
  }
  worst = std::max(worst, lift);
  std::printf("filter=none rows=%d shown=%d best_ms=%.1f\n", count, view.Filter()->ShownCount(),
              lift);
  std::printf("goal_ms=100 worst_ms=%.1f %s\n", worst, worst <= 100 ? "ok" : "TOO SLOW");
  return worst <= 100 ? 0 : 1;
}
