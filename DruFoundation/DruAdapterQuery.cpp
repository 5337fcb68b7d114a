#include "DruAdapterQuery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>

namespace Uvra {

namespace {

// Finds the record by name or appends an empty one. The reference lasts only until the next append
// to the list, which may move the records.
DruAdapterInfo& adapterNamed(std::vector<DruAdapterInfo>& list, const char* name) {
    for (DruAdapterInfo& adapter : list) {
        if (adapter.name == name) return adapter;
    }
    list.push_back(DruAdapterInfo{name, {}, {}});
    return list.back();
}

void addEntry(std::vector<DruAdapterInfo>& list, const ifaddrs& entry) {
    if (!entry.ifa_name || !entry.ifa_addr || (entry.ifa_flags & IFF_LOOPBACK)) return;
    int family = entry.ifa_addr->sa_family;
    if (family == AF_PACKET) {
        auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
        DruAdapterInfo& adapter = adapterNamed(list, entry.ifa_name);
        // A link address can be longer or shorter than six bytes; extra bytes are dropped and
        // absent ones stay zero.
        size_t length = std::min<size_t>(link->sll_halen, adapter.hardwareAddress.size());
        std::memcpy(adapter.hardwareAddress.data(), link->sll_addr, length);
    } else if (family == AF_INET) {
        auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            adapterNamed(list, entry.ifa_name).ipv4Addresses.emplace_back(text);
        }
    }
}

class SystemAdapterQuery : public DruAdapterQuery {
public:
    ~SystemAdapterQuery() override = default;

    bool adapters(std::vector<DruAdapterInfo>& out) override {
        out.clear();
        ifaddrs* head = nullptr;
        if (getifaddrs(&head) != 0) return false;
        for (ifaddrs* entry = head; entry; entry = entry->ifa_next) addEntry(out, *entry);
        freeifaddrs(head);
        for (DruAdapterInfo& adapter : out) {
            if (adapter.ipv4Addresses.empty()) adapter.ipv4Addresses.emplace_back("0.0.0.0");
        }
        return true;
    }
};

}  // namespace

DruAdapterQuery::~DruAdapterQuery() = default;

std::shared_ptr<DruAdapterQuery> DruAdapterQuery::systemQuery() {
    return std::make_shared<SystemAdapterQuery>();
}

}  // namespace Uvra
