// "%@" formatting of a typical SQL statement and a typical JSON reply, beside
// snprintf producing the same text on narrow strings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "DruString.h"

using namespace Uvra;

namespace {

const DruString kUser(u"operator01");
const DruString kSerial(u"QV-4410-00012345");
const DruString kMessage(u"Printer reported paper out on tray 2");
const DruString kModel(u"Orvane LX 420");
const DruString kStatus(u"ONLINE");
// Narrow copies are made once at start-up, so the snprintf runs do not pay for the UTF-8
// conversion. They must stay below the wide strings: globals in one file are initialized in the
// order they are declared.
const std::string kUserN = kUser.toUtf8();
const std::string kSerialN = kSerial.toUtf8();
const std::string kMessageN = kMessage.toUtf8();
const std::string kModelN = kModel.toUtf8();
const std::string kStatusN = kStatus.toUtf8();
constexpr uint64_t kTime = 1767225600ull;

void BM_SqlFormat(benchmark::State& state) {
    // Lives outside the loop, so constructing and destroying the string is not part of the timing.
    DruString sql;
    for (auto _ : state) {
        sql.format(u"INSERT INTO TB_LOG (LOG_TYPE, USER_ID, SERIAL_NUMBER, MESSAGE, PROFILE_ID, LOG_TIME) "
                   u"VALUES (%d, '%@', '%@', '%@', %d, %I64u)",
                   1, kUser, kSerial, kMessage, 17, kTime);
        // Makes the result count as used; otherwise the optimizer could drop work whose output
        // nobody reads.
        benchmark::DoNotOptimize(sql.data());
    }
}
BENCHMARK(BM_SqlFormat);

void BM_SqlSnprintf(benchmark::State& state) {
    // The finished statement is under 200 characters, so it fits whole. A buffer too small would
    // make snprintf cut the text and the two benchmarks would no longer produce the same output.
    char sql[512];
    for (auto _ : state) {
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO TB_LOG (LOG_TYPE, USER_ID, SERIAL_NUMBER, MESSAGE, PROFILE_ID, LOG_TIME) "
                      "VALUES (%d, '%s', '%s', '%s', %d, %llu)",
                      1, kUserN.c_str(), kSerialN.c_str(), kMessageN.c_str(), 17,
                      static_cast<unsigned long long>(kTime));
        benchmark::DoNotOptimize(sql);
    }
}
BENCHMARK(BM_SqlSnprintf);

void BM_JsonFormat(benchmark::State& state) {
    DruString json;
    for (auto _ : state) {
        // Unlike the SQL case this also formats a floating-point value: 41.5 with %.1f gives 41.5.
        // Keep the arguments and the text in step with BM_JsonSnprintf, or the comparison loses
        // its meaning.
        json.format(u"{\"result\":%d,\"bes_inquiry_id\":%d,\"serial_number\":\"%@\",\"model\":\"%@\","
                    u"\"status\":\"%@\",\"battery\":%d,\"temperature\":%.1f,\"printed\":%I64u}",
                    0, 4711, kSerial, kModel, kStatus, 87, 41.5, kTime);
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_JsonFormat);

void BM_JsonSnprintf(benchmark::State& state) {
    char json[512];
    for (auto _ : state) {
        std::snprintf(json, sizeof json,
                      "{\"result\":%d,\"bes_inquiry_id\":%d,\"serial_number\":\"%s\",\"model\":\"%s\","
                      "\"status\":\"%s\",\"battery\":%d,\"temperature\":%.1f,\"printed\":%llu}",
                      0, 4711, kSerialN.c_str(), kModelN.c_str(), kStatusN.c_str(), 87, 41.5,
                      static_cast<unsigned long long>(kTime));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_JsonSnprintf);

} // namespace
