#include "VekScheduler.h"

#include <algorithm>

#include "DruDecimal.h"
#include "DruLockGuard.h"
#include "DruStringTokenizer.h"
#include "DruTime.h"
#include "ScheduleRecord.h"
#include "VekAgentNumber.h"
#include "VekBackEndDbManager.h"
#include "VekScheduleRunner.h"

namespace Uvra {

namespace {

// Longest run of days a repeat can span within DruTime's years (1970-2033), with margin.
constexpr int kMaxRepeatDays = 24000;
constexpr std::time_t kDaySeconds = 86400;

// The value of a day piece made only of decimal digits that fits 32 bits; `fallback` for any
// other piece (empty, signed, too large, not a number).
uint64_t dayNumber(const DruString& piece, uint64_t fallback) {
    uint64_t value = 0;
    return DruDecimal::parse(piece.view(), UINT32_MAX, value) ? value : fallback;
}

std::bitset<32> dayRange(const DruString& text, const char16_t* separator) {
    std::vector<DruString> pieces = DruStringTokenizer::pieces(text, DruString(separator));
    uint64_t first = pieces.size() > 0 ? dayNumber(pieces[0], 1) : 1;
    uint64_t last = pieces.size() > 1 ? dayNumber(pieces[1], 31) : 31;
    std::bitset<32> days;
    // Days outside 1..31 never match a date, so the walk is clipped to them.
    for (uint64_t day = std::max<uint64_t>(first, 1); day <= std::min<uint64_t>(last, 31); ++day) days.set(day);
    return days;
}

std::time_t secondsOf(const DruTime& time) {
    if (!time.isValid()) return ScheduleSpec::NO_TIME;
    std::time_t seconds = time.toTimeT();
    return seconds < 0 ? ScheduleSpec::NO_TIME : seconds;
}

bool matchesUnit(const ScheduleSpec& spec, const std::tm& date) {
    switch (spec.unit) {
    case ScheduleSpec::DAILY:
        return true;
    case ScheduleSpec::WEEKLY:
        return spec.weekdays.test(static_cast<size_t>(date.tm_wday));
    case ScheduleSpec::MONTHLY: {
        const int year = date.tm_year + 1900;
        return year >= 1970 && year <= 2033 && spec.months.test(static_cast<size_t>(date.tm_mon + 1)) &&
               spec.monthDays.test(static_cast<size_t>(date.tm_mday));
    }
    default:
        return false;
    }
}

// A repeat runs once a day at the local clock time of its start, from start to end inclusive.
void expandRepeat(const ScheduleSpec& spec, std::time_t now, std::vector<ScheduleOccurrence>& out) {
    if (spec.start == ScheduleSpec::NO_TIME || spec.end == ScheduleSpec::NO_TIME) return;
    if (spec.unit < ScheduleSpec::DAILY || spec.unit > ScheduleSpec::MONTHLY) return;
    std::tm base{};
    const std::time_t start = spec.start;
    if (!localtime_r(&start, &base)) return;
    // Days well before now are skipped without converting them (a day is 23 to 25 hours long).
    int day = now > start ? static_cast<int>(std::max<std::time_t>((now - start) / kDaySeconds - 2, 0)) : 0;
    for (; day <= kMaxRepeatDays; ++day) {
        std::tm date = base;
        date.tm_mday += day;
        date.tm_isdst = -1;  // the clock time stays; daylight saving is the C library's decision
        const std::time_t candidate = std::mktime(&date);
        if (candidate < 0 || candidate > spec.end) return;
        if (candidate < now || candidate > static_cast<std::time_t>(UINT32_MAX)) continue;
        if (matchesUnit(spec, date)) out.push_back({spec.key, static_cast<uint32_t>(candidate)});
    }
}

bool earlier(const ScheduleOccurrence& a, const ScheduleOccurrence& b) { return a.time < b.time; }

}  // namespace

VekScheduler::VekScheduler(std::shared_ptr<VekBackEndDbManager> database, std::shared_ptr<VekScheduleRunner> runner,
                           Clock clock)
    : DruLooper(DruString(u"VekScheduler")),
      _database(std::move(database)),
      _runner(std::move(runner)),
      _clock(std::move(clock)) {
    setPeriod(PERIOD_MS);
}

VekScheduler::~VekScheduler() = default;

std::time_t VekScheduler::now() const {
    return _clock ? _clock() : std::time(nullptr);
}

int VekScheduler::parseType(const DruString& text) {
    if (text == u"poweron") return ScheduleSpec::POWER_ON;
    if (text == u"once") return ScheduleSpec::ONCE;
    if (text == u"repeat") return ScheduleSpec::REPEAT;
    return ScheduleSpec::UNKNOWN_TYPE;
}

int VekScheduler::parseFrequency(const DruString& text) {
    if (text == u"daily") return ScheduleSpec::DAILY;
    if (text == u"weekly") return ScheduleSpec::WEEKLY;
    if (text == u"monthly") return ScheduleSpec::MONTHLY;
    return ScheduleSpec::UNKNOWN_UNIT;
}

std::bitset<7> VekScheduler::parseWeekdays(const DruString& text) {
    static const char16_t* const names[] = {u"sunday",   u"monday", u"tuesday", u"wednesday",
                                            u"thursday", u"friday", u"saturday"};
    std::bitset<7> days;
    for (const DruString& piece : DruStringTokenizer::pieces(text, DruString(u","))) {
        for (size_t i = 0; i < 7; ++i)
            if (piece == names[i]) days.set(i);
    }
    return days;
}

std::bitset<13> VekScheduler::parseMonths(const DruString& text) {
    static const char16_t* const names[] = {u"january", u"february", u"march",     u"april",
                                            u"may",     u"june",     u"july",      u"august",
                                            u"september", u"october", u"november", u"december"};
    std::bitset<13> months;
    for (const DruString& piece : DruStringTokenizer::pieces(text, DruString(u","))) {
        for (size_t i = 0; i < 12; ++i)
            if (piece == names[i]) months.set(i + 1);
    }
    return months;
}

std::bitset<32> VekScheduler::parseMonthDays(const DruString& text) {
    if (text.isEmpty()) return {};
    const uint32_t commas = text.occurrences(DruString(u","));
    const uint32_t dashes = text.occurrences(DruString(u"-"));
    if (commas == 0 && dashes == 1) return dayRange(text, u"-");
    if (commas == 0 && text.occurrences(DruString(u"~")) == 1) return dayRange(text, u"~");
    std::bitset<32> days;
    for (const DruString& piece : DruStringTokenizer::pieces(text, DruString(u","))) {
        const uint64_t day = dayNumber(piece, 0);
        if (day >= 1 && day <= 31) days.set(day);
    }
    return days;
}

ScheduleSpec VekScheduler::specOf(const ScheduleRecord& record) {
    ScheduleSpec spec;
    spec.key = record.SCHEDULE_KEY;
    spec.type = parseType(record.SCHEDULE_REPEAT);
    spec.unit = parseFrequency(record.FREQUENCY);
    spec.time = secondsOf(record.SCHEDULE_TIME);
    spec.start = secondsOf(record.SCHEDULE_START);
    spec.end = secondsOf(record.SCHEDULE_END);
    spec.weekdays = parseWeekdays(record.DAYS);
    spec.monthDays = parseMonthDays(record.DAY_OF_MONTH);
    spec.months = parseMonths(record.MONTHS);
    return spec;
}

void VekScheduler::expandOccurrences(const ScheduleSpec& spec, std::time_t now, std::vector<ScheduleOccurrence>& out) {
    if (spec.type == ScheduleSpec::ONCE) {
        if (spec.time != ScheduleSpec::NO_TIME && spec.time >= now && spec.time <= static_cast<std::time_t>(UINT32_MAX))
            out.push_back({spec.key, static_cast<uint32_t>(spec.time)});
    } else if (spec.type == ScheduleSpec::REPEAT) {
        expandRepeat(spec, now, out);
    }
    // Power-on schedules act only through the power-on list; unknown kinds never run.
}

bool VekScheduler::reload() {
    std::vector<ScheduleOccurrence> occurrences;
    std::vector<PowerOnEntry> powerOn;
    std::vector<uint64_t> suspended;
    bool suspendedRead = false;
    bool loaded = true;
    auto install = [&] {
        std::stable_sort(occurrences.begin(), occurrences.end(), earlier);
        DruLockGuard guard(_lock);
        _occurrences.swap(occurrences);
        _powerOn.swap(powerOn);
        if (suspendedRead) _suspended.swap(suspended);
    };
    if (!_database) {
        install();
        return false;
    }
    try {
        // The call lock is held until the new lists are in place (call lock, then _lock).
        VekAgentNumber lease(_database->distributor());
        if (!_database->loadSchedules([&](const ScheduleRecord& record) {
                expandOccurrences(specOf(record), now(), occurrences);
            })) {
            occurrences.clear();
            loaded = false;
        }
        if (!_database->loadPowerOnEntries([&](uint64_t scheduleKey, uint64_t printerKey) {
                powerOn.push_back({scheduleKey, printerKey});
            })) {
            powerOn.clear();
            loaded = false;
        }
        // A suspension is stored before it is made in memory, so the stored list is the one in
        // force, also after a restart; a list that cannot be read leaves the one in memory.
        suspendedRead = _database->selectSuspendedSchedules(suspended);
        install();
    } catch (...) {
        // Out of memory while expanding: the lists are left as they were.
        return false;
    }
    return loaded;
}

void VekScheduler::addSchedule(const ScheduleRecord& record) {
    std::vector<ScheduleOccurrence> added;
    expandOccurrences(specOf(record), now(), added);
    DruLockGuard guard(_lock);
    for (const ScheduleOccurrence& occurrence : added)
        _occurrences.insert(std::upper_bound(_occurrences.begin(), _occurrences.end(), occurrence, earlier), occurrence);
}

void VekScheduler::addPowerOnEntry(const PowerOnEntry& entry) {
    DruLockGuard guard(_lock);
    _powerOn.push_back(entry);
}

std::vector<uint32_t> VekScheduler::nextOccurrences(uint64_t scheduleKey) {
    DruLockGuard guard(_lock);
    for (const ScheduleOccurrence& occurrence : _occurrences)
        if (occurrence.scheduleKey == scheduleKey) return {occurrence.time};
    return {};
}

bool VekScheduler::isSuspendedLocked(uint64_t scheduleKey) const {
    return std::find(_suspended.begin(), _suspended.end(), scheduleKey) != _suspended.end();
}

void VekScheduler::suspend(uint64_t scheduleKey) {
    DruLockGuard guard(_lock);
    if (!isSuspendedLocked(scheduleKey)) _suspended.push_back(scheduleKey);
}

void VekScheduler::resume(uint64_t scheduleKey) {
    DruLockGuard guard(_lock);
    std::erase(_suspended, scheduleKey);
}

bool VekScheduler::isSuspended(uint64_t scheduleKey) {
    DruLockGuard guard(_lock);
    return isSuspendedLocked(scheduleKey);
}

void VekScheduler::removePowerOn(uint64_t printerKey) {
    bool found = false;
    {
        DruLockGuard guard(_lock);
        auto entry = std::find_if(_powerOn.begin(), _powerOn.end(),
                                  [printerKey](const PowerOnEntry& e) { return e.printerKey == printerKey; });
        if (entry != _powerOn.end()) {
            _powerOn.erase(entry);
            found = true;
        }
    }
    // Outside _lock: the database's call lock comes first in the lock order.
    if (found && _database) _database->deletePowerOnOfPrinter(printerKey);
}

void VekScheduler::runStep() {
    const std::time_t current = now();
    std::vector<PowerOnEntry> offers;
    bool due = false;
    uint64_t dueKey = 0;
    {
        DruLockGuard guard(_lock);
        for (const PowerOnEntry& entry : _powerOn)
            if (!isSuspendedLocked(entry.scheduleKey)) offers.push_back(entry);
        if (!_occurrences.empty() && static_cast<std::time_t>(_occurrences.front().time) < current) {
            dueKey = _occurrences.front().scheduleKey;
            due = !isSuspendedLocked(dueKey);  // a suspended run is dropped, not kept for later
            _occurrences.erase(_occurrences.begin());
        }
    }
    // The device server is called without _lock: it takes the database's call lock.
    if (!_runner) return;
    for (const PowerOnEntry& entry : offers) {
        try {
            _runner->registerPowerOnSchedule(entry.printerKey, entry.scheduleKey);
        } catch (...) {
            // One printer's failure must not stop the others' offers or the round.
        }
    }
    if (due) {
        try {
            _runner->runSchedule(dueKey);
        } catch (...) {
            // A failed run is not retried.
        }
    }
}

void VekScheduler::step() {
    try {
        runStep();
    } catch (...) {
        // Nothing may end the scheduler's thread; the next round starts afresh.
    }
    DruLooper::suspend();
}

std::vector<ScheduleOccurrence> VekScheduler::occurrences() {
    DruLockGuard guard(_lock);
    return _occurrences;
}

std::vector<PowerOnEntry> VekScheduler::powerOnEntries() {
    DruLockGuard guard(_lock);
    return _powerOn;
}

}  // namespace Uvra
