#include "recover/ContentPreview.h"

#include <algorithm>
#include <string>

#include "ntfs/VolumeBitmap.h"

namespace tovrin {

namespace {

// Takes the content into memory up to a limit that the first bytes decide;
// keeps the stored extents that lie inside the most it may take.
class MemorySink : public ContentSink {
 public:
  MemorySink(const PreviewLimits& limits, const std::atomic<bool>* cancelled)
      : limits_(limits), limit_(std::min(limits.head, limits.most)), cancelled_(cancelled) {}

  std::vector<uint8_t>& Bytes() { return bytes_; }
  uint64_t Length() const { return length_; }
  const std::vector<ClusterExtent>& Extents() const { return extents_; }
  uint64_t ClusterBytes() const { return clusterBytes_; }
  uint64_t UnitClusters() const { return unitClusters_; }

  SinkOutcome Open(const ContentTimes&, uint64_t length) override {
    length_ = length;
    bytes_.reserve(static_cast<size_t>(std::min(length, limit_)));
    return SinkOutcome::Ok;
  }
  void Mapped(const ClusterMap& map, uint64_t clusterBytes, uint64_t unitClusters) override {
    clusterBytes_ = clusterBytes;
    unitClusters_ = std::max<uint64_t>(unitClusters, 1);
    // Extents are in VCN order: those from the most's cluster on are never read.
    const uint64_t lastVcn = limits_.most / clusterBytes + unitClusters_;
    for (const ClusterExtent& e : map.Extents()) {
      if (e.vcn > lastVcn) break;
      if (e.state == ClusterState::Stored) extents_.push_back(e);
    }
  }
  SinkOutcome Write(const uint8_t* bytes, size_t count) override { return Take(bytes, count); }
  SinkOutcome Skip(uint64_t count) override { return Take(nullptr, count); }
  uint64_t Position() const override { return bytes_.size(); }
  SinkOutcome Close(uint64_t length) override {
    // The content's end: zeros up to its length, within the limit.
    if (length > bytes_.size()) return Skip(length - bytes_.size());
    return SinkOutcome::Ok;
  }
  void Abandon() override {}

 private:
  // Takes the bytes (zeros for none) up to the limit. A piece is taken whole
  // or the read ends (Enough): the restore goes on by clusters, not by what
  // the sink took.
  SinkOutcome Take(const uint8_t* bytes, uint64_t count) {
    for (;;) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count, limit_ - bytes_.size()));
      if (bytes) {
        bytes_.insert(bytes_.end(), bytes, bytes + take);
        bytes += take;
      } else {
        bytes_.resize(bytes_.size() + take, 0);
      }
      count -= take;
      if (cancelled_ && cancelled_->load()) return SinkOutcome::Enough;
      if (bytes_.size() < limit_) return SinkOutcome::Ok;
      if (decided_)
        return count == 0 && bytes_.size() == length_ ? SinkOutcome::Ok : SinkOutcome::Enough;
      // The head is in: how much more is worth reading.
      decided_ = true;
      if (limits_.wanted)
        limit_ = std::clamp<uint64_t>(limits_.wanted(bytes_, length_), bytes_.size(), limits_.most);
      if (bytes_.size() >= limit_) return SinkOutcome::Enough;
      bytes_.reserve(static_cast<size_t>(std::min(length_, limit_)));
      if (count == 0) return SinkOutcome::Ok;
    }
  }

  const PreviewLimits& limits_;
  uint64_t limit_;
  const std::atomic<bool>* cancelled_;
  bool decided_ = false;
  uint64_t length_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<ClusterExtent> extents_;
  uint64_t clusterBytes_ = 0;
  uint64_t unitClusters_ = 1;
};

// Joins ranges given in order when they touch or overlap.
void AddRange(std::vector<ContentRange>& ranges, ContentRange r) {
  if (r.end <= r.first) return;
  if (!ranges.empty() && r.first <= ranges.back().end) {
    ranges.back().end = std::max(ranges.back().end, r.end);
    return;
  }
  ranges.push_back(r);
}

}  // namespace

std::vector<ContentRange> ClustersInUse(uint64_t first, uint64_t count,
                                        const std::function<uint64_t(uint64_t, uint64_t)>& inUse) {
  std::vector<ContentRange> held;
  // Depth first, left half before right: the ranges come out in order.
  std::vector<std::pair<uint64_t, uint64_t>> todo{{first, count}};
  while (!todo.empty()) {
    const auto [at, n] = todo.back();
    todo.pop_back();
    if (n == 0) continue;
    const uint64_t used = inUse(at, n);
    if (used == 0) continue;
    if (used >= n || n == 1) {
      AddRange(held, {at, at + n});
      continue;
    }
    const uint64_t half = n / 2;
    todo.push_back({at + half, n - half});
    todo.push_back({at, half});
  }
  return held;
}

ContentPreview ReadContentPreview(RecoverySource& source, int64_t location,
                                  const PreviewLimits& limits, const std::atomic<bool>* cancelled) {
  ContentPreview preview;
  MemorySink sink(limits, cancelled);
  preview.result = source.Recover(location, sink);
  preview.length = sink.Length();
  preview.bytes = std::move(sink.Bytes());
  if (!preview.result.written() || sink.Extents().empty() || preview.bytes.empty()) return preview;
  if (cancelled && cancelled->load()) return preview;

  const MftLayout* mft = source.Mft(nullptr);
  VolumeBitmap bitmap;
  if (mft == nullptr || !bitmap.Load(source.Volume(), *mft, nullptr)) return preview;
  preview.bitmapRead = true;

  const uint64_t clusterBytes = sink.ClusterBytes();
  const uint64_t unit = sink.UnitClusters();
  const uint64_t read = preview.bytes.size();
  // The VCNs whose clusters are held, in order; a unit is held as a whole.
  std::vector<ContentRange> heldVcns;
  const auto inUse = [&bitmap](uint64_t first, uint64_t n) { return bitmap.InUse(first, n); };
  const uint64_t endVcn = (read + clusterBytes - 1) / clusterBytes;
  const uint64_t endUnit = (endVcn + unit - 1) / unit * unit;
  for (const ClusterExtent& e : sink.Extents()) {
    if (e.vcn >= endUnit) break;
    const uint64_t n = std::min(e.clusters, endUnit - e.vcn);
    for (const ContentRange& lcns : ClustersInUse(e.lcn, n, inUse)) {
      const uint64_t vcn = e.vcn + (lcns.first - e.lcn);
      const uint64_t vcnEnd = vcn + (lcns.end - lcns.first);
      AddRange(heldVcns, {vcn / unit * unit, (vcnEnd + unit - 1) / unit * unit});
    }
    if (cancelled && cancelled->load()) return preview;
  }
  // Extents come in VCN order, but units joined above may overlap the next.
  for (const ContentRange& v : heldVcns) {
    AddRange(preview.heldByOthers,
             {std::min(v.first * clusterBytes, read), std::min(v.end * clusterBytes, read)});
  }
  return preview;
}

}  // namespace tovrin
