// The cluster map: run lists in one piece or several, checked against the
// volume, and what a lookup says of each VCN.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin {
namespace {

// At builds a stored run at an LCN; Sparse builds a run with no cluster behind it.
DataRun At(uint64_t count, int64_t cluster) { return {count, cluster, false}; }
DataRun Sparse(uint64_t count) { return {count, 0, true}; }

constexpr auto S = ClusterState::Stored;
constexpr auto Z = ClusterState::Sparse;
constexpr auto L = ClusterState::Lost;

// Each piece is one run list appended at its first VCN. accepted is what Append must return for
// it.
struct Piece {
  uint64_t firstVcn;
  std::vector<DataRun> runs;
  bool accepted = true;
};

// The state names are looked up by the enum's value, in the order Stored, Sparse, Lost, Unmapped.
// The LCN is printed only for stored extents.
std::string Describe(const ClusterExtent& e) {
  const char* state[] = {"stored", "sparse", "lost", "unmapped"};
  return std::to_string(e.vcn) + "+" + std::to_string(e.clusters) + " " +
         state[static_cast<int>(e.state)] +
         (e.state == ClusterState::Stored ? " at " + std::to_string(e.lcn) : "");
}

TEST(ClusterMap, ExtentsOfEachShapeOfRunList) {
  // A volume of 100 clusters.
  const struct {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<ClusterExtent> extents;
    // kNoLimit means no cap. The cut cases end the attribute at VCN 5.
    uint64_t vcnLimit = ClusterMap::kNoLimit;
  } cases[] = {
      {"one run", {{0, {At(4, 10)}}}, {{0, 4, 10, S}}},
      {"runs that continue one another merge", {{0, {At(4, 10), At(2, 14)}}}, {{0, 6, 10, S}}},
      {"a run going back", {{0, {At(2, 50), At(2, 10)}}}, {{0, 2, 50, S}, {2, 2, 10, S}}},
      {"sparse between stored",
       {{0, {At(1, 5), Sparse(3), At(1, 9)}}},
       {{0, 1, 5, S}, {1, 3, 0, Z}, {4, 1, 9, S}}},
      {"past the volume: lost", {{0, {At(2, 100)}}}, {{0, 2, 0, L}}},
      {"across the volume's end", {{0, {At(4, 98)}}}, {{0, 2, 98, S}, {2, 2, 0, L}}},
      {"clusters held already are lost",
       {{0, {At(4, 10), At(4, 12)}}},
       {{0, 4, 10, S}, {4, 2, 0, L}, {6, 2, 14, S}}},
      {"a run inside an earlier one",
       {{0, {At(10, 10), At(2, 13)}}},
       {{0, 10, 10, S}, {10, 2, 0, L}}},
      {"a run over two earlier ones",
       {{0, {At(2, 10), At(2, 20), At(14, 8)}}},
       {{0, 2, 10, S}, {2, 2, 20, S}, {4, 2, 8, S}, {6, 2, 0, L}, {8, 8, 12, S}, {16, 2, 0, L}}},
      {"pieces in order, a gap between",
       {{0, {At(2, 10)}}, {5, {At(2, 20)}}},
       {{0, 2, 10, S}, {5, 2, 20, S}}},
      {"a piece mapping a VCN twice is refused",
       {{0, {At(4, 10)}}, {2, {At(2, 30)}, false}, {4, {At(1, 40)}}},
       {{0, 4, 10, S}, {4, 1, 40, S}}},
      {"pieces continuing one another merge",
       {{0, {At(2, 10)}}, {2, {At(2, 12)}}},
       {{0, 4, 10, S}}},
      {"runs past the attribute's clusters are cut",
       {{0, {At(3, 10), At(5, 20)}}},
       {{0, 3, 10, S}, {3, 2, 20, S}},
       5},
      {"a piece past the limit maps nothing",
       {{0, {At(2, 10)}}, {9, {At(2, 20)}}},
       {{0, 2, 10, S}},
       5},
      {"empty runs add nothing", {{0, {At(0, 10), At(2, 10)}}}, {{0, 2, 10, S}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterMap map(100, c.vcnLimit);
    // A refused piece adds nothing: the extents after it look as if it had never been appended.
    for (const Piece& p : c.pieces) EXPECT_EQ(map.Append(p.firstVcn, p.runs), p.accepted);
    std::vector<std::string> got, want;
    for (const ClusterExtent& e : map.Extents()) got.push_back(Describe(e));
    for (const ClusterExtent& e : c.extents) want.push_back(Describe(e));
    EXPECT_EQ(got, want);
    // The expected extents use only the first three states, so three counters are enough. Unmapped
    // clusters are never counted by the map.
    uint64_t counts[3] = {};
    for (const ClusterExtent& e : c.extents) counts[static_cast<int>(e.state)] += e.clusters;
    EXPECT_EQ(map.Clusters(S), counts[0]);
    EXPECT_EQ(map.Clusters(Z), counts[1]);
    EXPECT_EQ(map.Clusters(L), counts[2]);
  }
}

// A lookup cuts the extent to begin at the VCN asked for. VCN 2 gives LCN 12 with 2 clusters left.
// A gap reports Unmapped up to the next piece, and past EndVcn it reports Unmapped up to kNoLimit.
TEST(ClusterMap, LookupsInsideBetweenAndAfterTheExtents) {
  ClusterMap map(100);
  ASSERT_TRUE(map.Append(0, std::vector<DataRun>{At(4, 10), Sparse(2)}));
  ASSERT_TRUE(map.Append(10, std::vector<DataRun>{At(3, 50)}));
  // The second piece starts at VCN 10 and holds 3 clusters, so the map ends at 13. VCNs 6 to 9 are
  // never mapped.
  EXPECT_EQ(map.EndVcn(), 13u);
  const struct {
    uint64_t vcn;
    ClusterExtent expected;
  } cases[] = {
      {0, {0, 4, 10, S}},
      {2, {2, 2, 12, S}},                                                // cut to begin at the VCN
      {5, {5, 1, 0, Z}},                                                 //
      {6, {6, 4, 0, ClusterState::Unmapped}},                            // up to the next piece
      {12, {12, 1, 52, S}},                                              //
      {13, {13, ClusterMap::kNoLimit - 13, 0, ClusterState::Unmapped}},  // after the end
      {ClusterMap::kNoLimit, {ClusterMap::kNoLimit, 1, 0, ClusterState::Unmapped}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(map.Lookup(c.vcn)), Describe(c.expected)) << c.vcn;
  }
}

TEST(ClusterMap, HugeNumbersNeitherOverflowNorGrowTheMap) {
  // Runs as long and as far as a run list can say: the map stays at the
  // volume's size, and VCNs near the top of the range do not wrap.
  ClusterMap map(100);
  // The first run has 10 clusters on the volume (90 to 99). Its other 2^62 − 10 are lost, and so
  // is the whole second run, for 2^63 − 10 lost. The lost parts join into one extent, so there are
  // two extents.
  ASSERT_TRUE(map.Append(
      0, std::vector<DataRun>{At(uint64_t{1} << 62, 90), At(uint64_t{1} << 62, INT64_MAX - 1)}));
  ASSERT_EQ(map.Extents().size(), 2u);
  EXPECT_EQ(map.Clusters(S), 10u);
  EXPECT_EQ(map.Clusters(L), (uint64_t{1} << 63) - 10);
  ClusterMap high(100);
  // A piece starting two below kNoLimit can map only 2 of its 10 clusters. EndVcn stops at
  // kNoLimit instead of wrapping.
  EXPECT_TRUE(high.Append(ClusterMap::kNoLimit - 2, std::vector<DataRun>{At(10, 1)}));
  EXPECT_EQ(high.EndVcn(), ClusterMap::kNoLimit);
  EXPECT_EQ(high.Clusters(S), 2u);
}

}  // namespace
}  // namespace tovrin
