#pragma once

#include <cstdint>
#include <vector>

#include "DruObject.h"
#include "DruString.h"
#include "TableDefinition.h"

namespace Uvra {

// The configuration of one database channel. A host that begins with "/" names the
// server's unix socket; any other host is reached on the client's default port.
class DBChannelConfig : public DruObject {
public:
    DBChannelConfig();
    DBChannelConfig(const DBChannelConfig&);
    DBChannelConfig& operator=(const DBChannelConfig&);
    ~DBChannelConfig() override;

    int32_t type = -1;  // 3 MariaDB (the only kind with an agent); 0 selects the SQLite texts
    DruString databaseName;
    DruString user;
    DruString password;
    std::vector<TableDefinition> tables;  // in creation order

    // Tuning values that no agent of this system acts on.
    int32_t option1 = 0;
    int32_t option2 = 0x40000;
    int32_t option3 = 4000;
    int32_t option4 = 10000;
    bool flag1 = false;
    bool flag2 = false;
    int32_t option5 = 1;
    bool flag3 = true;
    bool flag4 = false;

    DruString host;
    DruString characterSet;  // "utf8" unless set
    DruString extra;

    // Seconds a connection waits for the server: to connect, and for each read or write of
    // a call. A call that runs out of time counts as a dropped connection.
    uint32_t connectTimeoutSeconds = 10;
    uint32_t readTimeoutSeconds = 30;
    uint32_t writeTimeoutSeconds = 30;
    // Transactions read what is committed (no gap locks), for connections whose transactions
    // run beside others of the same kind on rows of their own (the group writers).
    bool readCommitted = false;

    DruString toString() const override;
};

}  // namespace Uvra
