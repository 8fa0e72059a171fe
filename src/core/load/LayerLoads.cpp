// Many layers in one call, scheduled as export-layers schedules them: the
// decodes side by side on the shared pool, the largest first, each on its
// share of the threads. The sinks' steps run on the calling thread: every
// layer's plan and Admit first (the schedule needs their sizes), then each
// Create in the schedule's order while the layers made before it decode (a
// Create may have to clear its memory: done one after the other first, those
// would hold back every decode).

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
    std::vector<std::optional<LayerPlan>> plans(requests.size());
    std::vector<ImageTarget> targets(requests.size());
    // The decode's work: the kept samples of every channel. A layer without
    // any still has its target made, as LoadLayer makes it.
    std::vector<uint64_t> work(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        try {
            plans[i] = AdmitLayer(doc, requests[i], *sinks[i]);
            outcomes[i].result.shape = plans[i]->shape;
            work[i] = plans[i]->plan.geometry.Pixels() * plans[i]->plan.sources.size();
            if (work[i] == 0) targets[i] = CreateLayerTarget(*plans[i], *sinks[i]);
        } catch (...) {
            outcomes[i].error = std::current_exception();
            plans[i].reset();
        }
    }
    auto create = [&](uint32_t i) {
        try {
            targets[i] = CreateLayerTarget(*plans[i], *sinks[i]);
        } catch (...) {
            outcomes[i].error = std::current_exception();
        }
    };
    auto decode = [&](uint32_t i, unsigned share) {
        if (outcomes[i].error) return;
        try {
            DecodeLayerRows(doc, *plans[i], targets[i], 0, share);
        } catch (...) {
            outcomes[i].error = std::current_exception();
        }
    };
    RunByShares(work, threads == 0 ? AvailableCores() : threads, create, decode);
    return outcomes;
}

}  // namespace stratafile
