#pragma once

#include <cstdint>
#include <atomic>
#include <memory>

#include "DruObject.h"

namespace Uvra {

// Fixed-size open-addressing table from a handle to a channel, allocated once. Removal only marks
// a node free, so lookups walk the whole probe cycle instead of stopping at a free node. Not
// locked: the owner serialises every change; find may also run beside a change (nodes are read
// atomically), when its answer can be stale and the caller must check it. Misuse is a fatal
// assertion.
class StaticHashTable : public DruObject {
public:
    explicit StaticHashTable(int32_t maxNodes);
    ~StaticHashTable() override;

    void add(int32_t key, int32_t value);
    bool find(int32_t key, int32_t& value) const;
    void remove(int32_t key);
    void clear();

    int32_t bucketCount() const { return _bucketCount; }
    int32_t maxNodes() const { return _maxNodes; }
    int32_t nodeCount() const { return _nodeCount; }

private:
    struct Node {
        std::atomic<uint8_t> free{1};
        std::atomic<int32_t> key{0};
        std::atomic<int32_t> value{0};
    };

    int32_t home(int32_t key) const;
    // Index of the node holding key, or -1.
    int32_t indexOf(int32_t key) const;

    int32_t _bucketCount;
    int32_t _maxNodes;
    int32_t _nodeCount = 0;
    std::unique_ptr<Node[]> _nodes;
};

}  // namespace Uvra
