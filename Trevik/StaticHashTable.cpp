/*
 * Maps integers to integers in an array sized once, by linear probing from a key's home bucket.
 * add takes the first free slot without looking for the key, so a duplicate would occupy a second
 * one; find and remove share the probe in indexOf. A slot's free flag, written last, tells readers
 * whether its key and value count.
 */
#include "StaticHashTable.h"

#include <cstdlib>

#include "DruAssert.h"

namespace Uvra {

namespace {

bool isPrime(int64_t n)
{
    if (n < 2) return false;
    for (int64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// 4p + 3 for the smallest prime p not below maxNodes.
int32_t bucketsFor(int32_t maxNodes)
{
    int64_t p = maxNodes < 2 ? 2 : maxNodes;
    while (!isPrime(p)) ++p;
    // For 10 nodes p is 11, giving 47 buckets, so at least three quarters stay free.
    return int32_t(4 * p + 3);
}

}  // namespace

StaticHashTable::StaticHashTable(int32_t maxNodes) : _bucketCount(bucketsFor(maxNodes)), _maxNodes(maxNodes)
{
    DRUASSERT(maxNodes > 0, "max nodes must greater than 0");
    _nodes.reset(new Node[size_t(_bucketCount)]);
}

StaticHashTable::~StaticHashTable() = default;

int32_t StaticHashTable::home(int32_t key) const
{
    // Widened before negating, so the smallest int32_t cannot overflow; with 47 buckets, 50 and
    // -50 both start at 3.
    int64_t k = key < 0 ? -int64_t(key) : int64_t(key);
    return int32_t(k % _bucketCount);
}

void StaticHashTable::add(int32_t key, int32_t value)
{
    DRUASSERT(_nodeCount < _maxNodes, "node count must lesser than max nodes");
    int32_t start = home(key);
    int32_t i = start;
    do {
        Node& node = _nodes[size_t(i)];
        if (node.free.load(std::memory_order_relaxed)) {
            node.key.store(key, std::memory_order_relaxed);
            node.value.store(value, std::memory_order_relaxed);
            // The release store publishes the key and value above to a reader that acquires the
            // flag as 0.
            node.free.store(0, std::memory_order_release);
            ++_nodeCount;
            return;
        }
        i = (i + 1) % _bucketCount;
    } while (i != start);
    DRUASSERT(false, "StaticHashTable add failed");
}

int32_t StaticHashTable::indexOf(int32_t key) const
{
    int32_t start = home(key);
    int32_t i = start;
    do {
        const Node& node = _nodes[size_t(i)];
        // A free slot does not end the probe, because remove leaves holes before colliding keys; a
        // miss therefore visits every bucket.
        if (!node.free.load(std::memory_order_acquire) && node.key.load(std::memory_order_relaxed) == key) return i;
        i = (i + 1) % _bucketCount;
    } while (i != start);
    return -1;
}

bool StaticHashTable::find(int32_t key, int32_t& value) const
{
    int32_t i = indexOf(key);
    if (i < 0) return false;
    value = _nodes[size_t(i)].value.load(std::memory_order_relaxed);
    return true;
}

void StaticHashTable::remove(int32_t key)
{
    int32_t i = indexOf(key);
    DRUASSERT(i >= 0, "find index must greater than 0");
    // Key and value stay in place until add reuses the slot.
    _nodes[size_t(i)].free.store(1, std::memory_order_release);
    --_nodeCount;
}

void StaticHashTable::clear()
{
    _nodeCount = 0;
    for (int32_t i = 0; i < _bucketCount; ++i) _nodes[size_t(i)].free.store(1, std::memory_order_release);
}

}  // namespace Uvra
