/*
 * Gives a new configuration its character set; copies are memberwise, so they carry over whatever
 * was set since.
 */
#include "DBChannelConfig.h"

namespace Uvra {

DBChannelConfig::DBChannelConfig() { characterSet.setUtf8("utf8"); }

DBChannelConfig::DBChannelConfig(const DBChannelConfig&) = default;
DBChannelConfig& DBChannelConfig::operator=(const DBChannelConfig&) = default;
DBChannelConfig::~DBChannelConfig() = default;

DruString DBChannelConfig::toString() const { return databaseName; }

}  // namespace Uvra
