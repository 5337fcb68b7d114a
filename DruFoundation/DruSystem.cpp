/*
 * Answers process-wide questions about time, heap behaviour and network adapters without needing
 * an instance. The address methods all go through queryAdapters, which takes the current adapter
 * source and fills a fresh list for the method to pick from, so no list is kept here between
 * calls. The one piece of shared state is that source, which can be replaced at run time and is
 * guarded by a mutex.
 */
#include "DruSystem.h"

#include <malloc.h>

#include <time.h>

#include <cstring>
#include <mutex>

#include "DruAdapterQuery.h"

namespace Uvra {

namespace {

constexpr const char* kUnassigned = "0.0.0.0";

std::mutex g_queryLock;
std::shared_ptr<DruAdapterQuery> g_query;  // guarded by g_queryLock; null = the system's own

// Copies the shared pointer under the lock but runs the query outside it, so a slow query does not
// hold up setAdapterQuery, and a source replaced meanwhile stays alive until this call returns.
bool queryAdapters(std::vector<DruAdapterInfo>& out) {
    std::shared_ptr<DruAdapterQuery> query;
    {
        std::lock_guard<std::mutex> guard(g_queryLock);
        if (!g_query) g_query = DruAdapterQuery::systemQuery();
        query = g_query;
    }
    out.clear();
    return query->adapters(out);
}

}  // namespace

int64_t DruSystem::monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void DruSystem::returnLargeBlocksToTheSystem() {
    // A fixed threshold: the allocator no longer raises it to the size of the largest block freed,
    // which would keep later blocks of that size in the heap for good.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

uint32_t DruSystem::tickCount() {
    timespec now{};
    // Unlike CLOCK_MONOTONIC, this clock also counts time the machine spent suspended.
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Computed in 64 bits and cut to 32 at the return, which gives the wrap: 4294967296 ms reads
    // as 0.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool DruSystem::localAddresses(std::vector<DruString>& out, bool firstValid) {
    out.clear();
    std::vector<DruAdapterInfo> adapters;
    if (!queryAdapters(adapters)) return false;
    for (const DruAdapterInfo& adapter : adapters) {
        for (const std::string& address : adapter.ipv4Addresses) {
            out.emplace_back(address.c_str());
            if (firstValid && address != kUnassigned) return true;
        }
    }
    return !out.empty();
}

bool DruSystem::macAddresses(std::vector<std::vector<uint8_t>>& out, bool firstOnly) {
    out.clear();
    std::vector<DruAdapterInfo> adapters;
    if (!queryAdapters(adapters)) return false;
    for (const DruAdapterInfo& adapter : adapters) {
        out.emplace_back(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end());
        if (firstOnly) return true;
    }
    return !out.empty();
}

bool DruSystem::localAddress(DruString& out) {
    std::vector<DruAdapterInfo> adapters;
    if (!queryAdapters(adapters)) return false;
    for (const DruAdapterInfo& adapter : adapters) {
        for (const std::string& address : adapter.ipv4Addresses) {
            if (address != kUnassigned) {
                out = DruString(address.c_str());
                return true;
            }
        }
    }
    return false;
}

bool DruSystem::macAddress(uint8_t out[6]) {
    std::vector<DruAdapterInfo> adapters;
    if (!queryAdapters(adapters) || adapters.empty()) return false;
    // Stays the choice when no adapter has an assigned address.
    const DruAdapterInfo* chosen = &adapters.front();
    for (const DruAdapterInfo& adapter : adapters) {
        bool holdsValid = false;
        for (const std::string& address : adapter.ipv4Addresses) holdsValid |= address != kUnassigned;
        if (holdsValid) {
            chosen = &adapter;
            break;
        }
    }
    std::memcpy(out, chosen->hardwareAddress.data(), chosen->hardwareAddress.size());
    return true;
}

void DruSystem::setAdapterQuery(std::shared_ptr<DruAdapterQuery> query) {
    std::lock_guard<std::mutex> guard(g_queryLock);
    g_query = std::move(query);
}

}  // namespace Uvra
