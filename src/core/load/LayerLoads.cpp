// Many layers in one call, scheduled as export-layers schedules them: the
// sinks' steps on the calling thread, then the decodes side by side on the
// shared pool, the largest first, each on its share of the threads.

#include <optional>
#include <stdexcept>
#include <vector>

#include "load/DocumentLoad.h"
#include "threads/Cores.h"
#include "threads/Shares.h"

namespace stratafile {

std::vector<LayerOutcome> LoadLayers(const DocumentData& doc, std::span<const LayerRequest> requests,
                                     std::span<TargetSink* const> sinks, unsigned threads) {
    if (requests.size() != sinks.size()) throw std::invalid_argument("one sink per layer request");
    std::vector<LayerOutcome> outcomes(requests.size());
    std::vector<std::optional<PreparedLayer>> prepared(requests.size());
    // The decode's work: the kept samples of every channel.
    std::vector<uint64_t> work(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        try {
            prepared[i] = PrepareLayer(doc, requests[i], *sinks[i]);
            const LayerPlan& planned = prepared[i]->planned;
            outcomes[i].result.shape = planned.shape;
            if (!prepared[i]->Empty()) work[i] = planned.plan.geometry.Pixels() * planned.plan.sources.size();
        } catch (...) {
            outcomes[i].error = std::current_exception();
        }
    }
    RunByShares(work, threads == 0 ? AvailableCores() : threads, [&](uint32_t i, unsigned share) {
        try {
            DecodeLayerRows(doc, prepared[i]->planned, prepared[i]->target, 0, share);
        } catch (...) {
            outcomes[i].error = std::current_exception();
        }
    });
    return outcomes;
}

}  // namespace stratafile
