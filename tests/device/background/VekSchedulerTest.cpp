// The scheduler: column readers, expansion of rows into due runs (in the time zones the C
// library is given), the round's choice of what to run with an injected clock, suspension,
// power-on entries, and reloads from the real test MariaDB.
#include "VekScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScheduleRecord.h"
#include "TestDatabase.h"
#include "TestSchema.h"
#include "VekAgentNumber.h"
#include "VekBackEndDbManager.h"
#include "VekScheduleRunner.h"

using namespace Uvra;

namespace {

// Sets the process's time zone for one test and puts the old one back.
class ZoneScope {
public:
    // The old value has to be saved before setenv replaces it, and tzset must follow each change
    // so that the C library's local time functions use the new rules. TZ belongs to the whole
    // process, so two scopes must nest and not overlap.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        _had = old != nullptr;
        // Copies the characters, because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (_had) _old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores exactly what was found: a variable that was not set is removed again, not set to an
    // empty string.
    ~ZoneScope() {
        if (_had) setenv("TZ", _old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was not set from one that was set to an empty string; _old is empty in both
    // cases.
    bool _had = false;
    std::string _old;
};

// Seconds for a wall clock time in the current zone, so a ZoneScope must already be in place. An
// impossible date is reported as a test failure, but the helper still goes on to convert it.
std::time_t local(int y, int mo, int d, int h, int mi, int s = 0) {
    DruTime time(y, mo, d, h, mi, s);
    EXPECT_TRUE(time.isValid());
    return time.toTimeT();
}

// "YYYY-MM-DD HH:MM:SS" in the current zone.
std::string text(std::time_t seconds) {
    DruTime time;
    time.setLocal(seconds);
    return time.toString().toUtf8();
}

// A record for a single run. The columns for repeats keep their defaults, and the type word can be
// overwritten by the caller to test others.
ScheduleRecord once(uint64_t key, const DruTime& when) {
    ScheduleRecord record;
    record.SCHEDULE_KEY = key;
    record.SCHEDULE_REPEAT = u"once";
    record.SCHEDULE_TIME = when;
    return record;
}

// A repeating record without any day or month filter. That is enough for "daily"; weekly and
// monthly callers must fill DAYS, or MONTHS and DAY_OF_MONTH, themselves.
ScheduleRecord repeat(uint64_t key, const char16_t* frequency, const DruTime& start, const DruTime& end) {
    ScheduleRecord record;
    record.SCHEDULE_KEY = key;
    record.SCHEDULE_REPEAT = u"repeat";
    record.FREQUENCY = frequency;
    record.SCHEDULE_START = start;
    record.SCHEDULE_END = end;
    return record;
}

// Takes the same path as a stored row, from record to spec to occurrences, and gives the times as
// local text in the order produced. Comparing with an expected list therefore checks the order
// too, and the text depends on the zone in force at the call.
std::vector<std::string> expand(const ScheduleRecord& record, std::time_t now) {
    std::vector<ScheduleOccurrence> out;
    VekScheduler::expandOccurrences(VekScheduler::specOf(record), now, out);
    std::vector<std::string> texts;
    for (const ScheduleOccurrence& o : out) {
        EXPECT_EQ(o.scheduleKey, record.SCHEDULE_KEY);
        texts.push_back(text(o.time));
    }
    return texts;
}

// Lists the positions that are set, lowest first. It is a template because the weekday, month and
// day sets may differ in size; expected values are then plain numbers such as {1, 5}.
std::vector<size_t> bits(const auto& set) {
    std::vector<size_t> on;
    for (size_t i = 0; i < set.size(); ++i)
        if (set.test(i)) on.push_back(i);
    return on;
}

// Both ends are included: span(1, 3) gives {1, 2, 3}.
std::vector<size_t> span(size_t first, size_t last) {
    std::vector<size_t> out;
    for (size_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// The device server's side, recording what the scheduler asked of it.
class RecordingRunner : public VekScheduleRunner {
public:
    // The arguments come printer first, while PowerOnEntry holds the schedule first, so they are
    // swapped here. The offer is recorded before the throw, which lets a test count calls that
    // failed.
    void registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey) override {
        std::lock_guard<std::mutex> guard(lock);
        offers.push_back({scheduleKey, printerKey});
        if (throwOnOffer) throw std::runtime_error("printer gone");
    }
    // Records the key first and throws afterwards, so a failed run still shows up in takeRuns().
    void runSchedule(uint64_t scheduleKey) override {
        std::lock_guard<std::mutex> guard(lock);
        runs.push_back(scheduleKey);
        if (throwOnRun) throw std::runtime_error("printer gone");
    }
    // Hands over the recorded keys and leaves the list empty, so each call reports only what ran
    // since the one before.
    std::vector<uint64_t> takeRuns() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(runs, {});
    }
    std::vector<PowerOnEntry> takeOffers() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(offers, {});
    }

    // Needed because a scheduler running on its own thread records calls while the test thread
    // collects them.
    std::mutex lock;
    std::vector<uint64_t> runs;        // guarded by lock
    std::vector<PowerOnEntry> offers;  // guarded by lock
    // The two throw flags are read under the lock but set without it, so a test must set them
    // before the first round runs.
    bool throwOnOffer = false;
    bool throwOnRun = false;
};

}  // namespace

// Each known word maps to a small number and anything else to -1. Nothing is trimmed or folded:
// "once " with a trailing blank is as unknown as "Once".
TEST(VekSchedulerParseTest, WordsAreExactAndCaseSensitive) {
    EXPECT_EQ(VekScheduler::parseType(DruString(u"poweron")), 0);
    EXPECT_EQ(VekScheduler::parseType(DruString(u"once")), 1);
    EXPECT_EQ(VekScheduler::parseType(DruString(u"repeat")), 2);
    EXPECT_EQ(VekScheduler::parseType(DruString(u"Once")), -1);
    EXPECT_EQ(VekScheduler::parseType(DruString(u"once ")), -1);
    EXPECT_EQ(VekScheduler::parseFrequency(DruString(u"daily")), 0);
    EXPECT_EQ(VekScheduler::parseFrequency(DruString(u"weekly")), 1);
    EXPECT_EQ(VekScheduler::parseFrequency(DruString(u"monthly")), 2);
    EXPECT_EQ(VekScheduler::parseFrequency(DruString(u"yearly")), -1);

    // Weekdays count from Sunday as 0, so Monday is 1 and Friday is 5.
    EXPECT_EQ(bits(VekScheduler::parseWeekdays(DruString(u"monday,friday"))), (std::vector<size_t>{1, 5}));
    EXPECT_EQ(bits(VekScheduler::parseWeekdays(DruString(u"Monday"))), std::vector<size_t>{});
    // Blanks are not stripped after the comma, so " friday" matches nothing, while the good piece
    // before it still counts.
    EXPECT_EQ(bits(VekScheduler::parseWeekdays(DruString(u"monday, friday"))), std::vector<size_t>{1});
    // Empty pieces are skipped, wherever the extra commas stand.
    EXPECT_EQ(bits(VekScheduler::parseWeekdays(DruString(u",,sunday,,saturday,"))), (std::vector<size_t>{0, 6}));
    // Months count from 1, unlike weekdays. An unknown name is left out without spoiling the
    // others.
    EXPECT_EQ(bits(VekScheduler::parseMonths(DruString(u"january,june,december,smarch"))),
              (std::vector<size_t>{1, 6, 12}));
    EXPECT_EQ(bits(VekScheduler::parseMonths(DruString())), std::vector<size_t>{});
}

TEST(VekSchedulerParseTest, DayOfMonthRangesAndLists) {
    // A single dash or tilde makes a range, and a missing bound is not symmetrical: "~25" and
    // "25~" both mean 25 to 31, never 1 to 25. In "1--5~9" the tilde splits the text into "1--5"
    // and "9"; the first piece is no number and counts as 1, which gives 1 to 9.
    struct Case {
        const char16_t* text;
        std::vector<size_t> days;
    } cases[] = {
        {u"", {}},
        {u"31", {31}},
        {u"1-5", span(1, 5)},
        {u"25~", span(25, 31)},
        {u"~25", span(25, 31)},
        {u"5-", span(5, 31)},
        {u"-5", span(5, 31)},
        {u"1,15", {1, 15}},
        {u"1-5,10", {10}},             // a range inside a list is ignored
        {u"10-5", {}},                 // first after last
        {u"0-3", span(1, 3)},          // bounds are not clipped, but day 0 never exists
        {u"x-3", span(1, 3)},          // a bad first piece counts as 1
        {u"28-x", span(28, 31)},       // a bad last piece counts as 31
        {u"99999999999-3", span(1, 3)},  // too large for 32 bits: a bad piece, not a failure
        {u"1,99999999999,2", {1, 2}},
        {u"1-99999999999", span(1, 31)},
        {u"1-4000000000", span(1, 31)},  // a huge range costs no more than 31 days
        {u"1~5~9", {}},                // two tildes: a list of one bad piece
        {u"1--5~9", span(1, 9)},       // two dashes, one tilde: a tilde range
        {u"0,32,-4,+4, 7", {}},        // out of range, signed or spaced pieces are ignored
        {u"07", {7}},
    };
    // The column text is printed on a mismatch, since the rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(bits(VekScheduler::parseMonthDays(DruString(c.text))), c.days) << DruString(c.text).toUtf8();
}

// The limit is inclusive: at 12:00:00 a run set for 12:00:00 is kept, one set for 11:59:00 is
// gone. An invalid time gives no run at all.
TEST(VekSchedulerExpandTest, OnceRunsOnlyWhenNotInThePast) {
    ZoneScope zone("UTC0");
    const std::time_t now = local(2030, 6, 1, 12, 0);
    EXPECT_EQ(expand(once(1, DruTime(2030, 6, 1, 11, 59, 0)), now), std::vector<std::string>{});
    EXPECT_EQ(expand(once(1, DruTime(2030, 6, 1, 12, 0, 0)), now), std::vector<std::string>{"2030-06-01 12:00:00"});
    EXPECT_EQ(expand(once(1, DruTime(2033, 12, 31, 23, 59, 59)), now),
              std::vector<std::string>{"2033-12-31 23:59:59"});
    EXPECT_EQ(expand(once(1, DruTime(DruTime::INVALID)), now), std::vector<std::string>{});
    // The time lies a month ahead, so only the type word can be the reason for an empty result.
    ScheduleRecord odd = once(1, DruTime(2030, 7, 1, 0, 0, 0));
    odd.SCHEDULE_REPEAT = u"Once";
    EXPECT_EQ(expand(odd, now), std::vector<std::string>{});
    // A power-on schedule has no due time of its own; it is served through the power-on entries
    // instead.
    odd.SCHEDULE_REPEAT = u"poweron";
    EXPECT_EQ(expand(odd, now), std::vector<std::string>{});
}

TEST(VekSchedulerExpandTest, RepeatsByFrequency) {
    // Must come before the table below, whose "now" values are worked out by local() in the
    // current zone while the table is built.
    ZoneScope zone("UTC0");
    struct Case {
        const char* name;
        ScheduleRecord record;
        std::time_t now;
        std::vector<std::string> expected;
    };
    // Works on its own copy of the record and fills the three filter columns, in the order
    // weekdays, months, days of the month. Columns that a frequency does not use are passed as
    // empty text.
    auto with = [](ScheduleRecord r, const char16_t* days, const char16_t* months, const char16_t* monthDays) {
        r.DAYS = days;
        r.MONTHS = months;
        r.DAY_OF_MONTH = monthDays;
        return r;
    };
    const char16_t* allMonths =
        u"january,february,march,april,may,june,july,august,september,october,november,december";
    // The time of day comes from the start, the dates from the frequency and its filters, and both
    // start and end limit the result. With an end at 07:59:59 the 08:00:00 run of that day is
    // already too late. A missing end means no runs, not endless ones. The start in 1971 lies more
    // than 21,000 days back, and none of those past days may appear in the result.
    Case cases[] = {
        {"daily, end inclusive, started before now",
         repeat(1, u"daily", DruTime(2030, 3, 4, 8, 0, 0), DruTime(2030, 3, 7, 8, 0, 0)), local(2030, 3, 4, 9, 0),
         {"2030-03-05 08:00:00", "2030-03-06 08:00:00", "2030-03-07 08:00:00"}},
        {"daily, end one second early",
         repeat(1, u"daily", DruTime(2030, 3, 4, 8, 0, 0), DruTime(2030, 3, 6, 7, 59, 59)), local(2030, 1, 1, 0, 0),
         {"2030-03-04 08:00:00", "2030-03-05 08:00:00"}},
        {"daily, long past start skipped quickly",
         repeat(1, u"daily", DruTime(1971, 1, 1, 6, 30, 0), DruTime(2030, 5, 3, 6, 30, 0)), local(2030, 5, 1, 7, 0),
         {"2030-05-02 06:30:00", "2030-05-03 06:30:00"}},
        {"daily, start after end",
         repeat(1, u"daily", DruTime(2030, 3, 8, 8, 0, 0), DruTime(2030, 3, 7, 8, 0, 0)), local(2030, 1, 1, 0, 0), {}},
        {"daily, no end", repeat(1, u"daily", DruTime(2030, 3, 8, 8, 0, 0), DruTime(DruTime::INVALID)),
         local(2030, 1, 1, 0, 0), {}},
        {"unknown frequency", repeat(1, u"Daily", DruTime(2030, 3, 4, 8, 0, 0), DruTime(2030, 3, 7, 8, 0, 0)),
         local(2030, 1, 1, 0, 0), {}},
        {"weekly on Mondays and Fridays",  // 2030-01-07 is a Monday
         with(repeat(1, u"weekly", DruTime(2030, 1, 6, 20, 0, 0), DruTime(2030, 1, 20, 20, 0, 0)), u"monday,friday",
              u"", u""),
         local(2030, 1, 1, 0, 0),
         {"2030-01-07 20:00:00", "2030-01-11 20:00:00", "2030-01-14 20:00:00", "2030-01-18 20:00:00"}},
        {"weekly, capitalised day matches nothing",
         with(repeat(1, u"weekly", DruTime(2030, 1, 6, 20, 0, 0), DruTime(2030, 1, 20, 20, 0, 0)), u"Monday", u"",
              u""),
         local(2030, 1, 1, 0, 0), {}},
        {"monthly on the 31st: only the long months",
         with(repeat(1, u"monthly", DruTime(2030, 1, 1, 9, 0, 0), DruTime(2030, 12, 31, 9, 0, 0)), u"", allMonths,
              u"31"),
         local(2030, 1, 1, 0, 0),
         {"2030-01-31 09:00:00", "2030-03-31 09:00:00", "2030-05-31 09:00:00", "2030-07-31 09:00:00",
          "2030-08-31 09:00:00", "2030-10-31 09:00:00", "2030-12-31 09:00:00"}},
        {"monthly on the 30th: never in February",
         with(repeat(1, u"monthly", DruTime(2030, 1, 1, 9, 0, 0), DruTime(2030, 3, 31, 9, 0, 0)), u"",
              u"january,february,march", u"30"),
         local(2030, 1, 1, 0, 0), {"2030-01-30 09:00:00", "2030-03-30 09:00:00"}},
        {"monthly on leap day",
         with(repeat(1, u"monthly", DruTime(2028, 1, 1, 9, 0, 0), DruTime(2029, 12, 31, 9, 0, 0)), u"", u"february",
              u"29"),
         local(2028, 1, 1, 0, 0), {"2028-02-29 09:00:00"}},
        {"monthly, a range and a listed month only",
         with(repeat(1, u"monthly", DruTime(2030, 1, 1, 9, 0, 0), DruTime(2030, 12, 31, 9, 0, 0)), u"", u"april",
              u"1-3"),
         local(2030, 1, 1, 0, 0), {"2030-04-01 09:00:00", "2030-04-02 09:00:00", "2030-04-03 09:00:00"}},
        {"monthly, open range to the month's end",
         with(repeat(1, u"monthly", DruTime(2030, 1, 1, 9, 0, 0), DruTime(2030, 12, 31, 9, 0, 0)), u"", u"february",
              u"~27"),
         local(2030, 1, 1, 0, 0), {"2030-02-27 09:00:00", "2030-02-28 09:00:00"}},
        {"monthly, list with a range inside",
         with(repeat(1, u"monthly", DruTime(2030, 1, 1, 9, 0, 0), DruTime(2030, 12, 31, 9, 0, 0)), u"", u"june",
              u"1-5,10"),
         local(2030, 1, 1, 0, 0), {"2030-06-10 09:00:00"}},
        {"monthly up to the last day DruTime holds",
         with(repeat(1, u"monthly", DruTime(2033, 12, 1, 23, 0, 0), DruTime(2033, 12, 31, 23, 59, 59)), u"",
              u"december", u"30,31"),
         local(2033, 1, 1, 0, 0), {"2033-12-30 23:00:00", "2033-12-31 23:00:00"}},
    };
    // The whole list is compared, so a missing, extra or misplaced run fails under the name of its
    // case.
    for (const Case& c : cases) EXPECT_EQ(expand(c.record, c.now), c.expected) << c.name;
}

TEST(VekSchedulerExpandTest, DailyRunsKeepTheirClockTimeAcrossDaylightSavingChanges) {
    // Central Europe: summer time starts 2030-03-31 02:00 and ends 2030-10-27 03:00.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Steps of a fixed 86400 seconds would fail here: 08:00 on 30 March plus 24 hours is 09:00
    // summer time on 31 March.
    const ScheduleRecord spring = repeat(1, u"daily", DruTime(2030, 3, 30, 8, 0, 0), DruTime(2030, 4, 1, 8, 0, 0));
    EXPECT_EQ(expand(spring, local(2030, 1, 1, 0, 0)),
              (std::vector<std::string>{"2030-03-30 08:00:00", "2030-03-31 08:00:00", "2030-04-01 08:00:00"}));
    // The opposite change: a fixed step of 24 hours from 26 October would land at 07:00 on the
    // 27th.
    const ScheduleRecord autumn = repeat(1, u"daily", DruTime(2030, 10, 26, 8, 0, 0), DruTime(2030, 10, 28, 8, 0, 0));
    EXPECT_EQ(expand(autumn, local(2030, 1, 1, 0, 0)),
              (std::vector<std::string>{"2030-10-26 08:00:00", "2030-10-27 08:00:00", "2030-10-28 08:00:00"}));
    std::vector<ScheduleOccurrence> out;
    // With a "now" of 0 nothing counts as past, so all three runs are present and their distances
    // can be measured.
    VekScheduler::expandOccurrences(VekScheduler::specOf(spring), 0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].time - out[1].time, 86400u);
    // From 08:00 winter time to 08:00 summer time is 23 hours, and 23 * 3600 = 82800.
    EXPECT_EQ(out[1].time - out[0].time, 82800u) << "the night of the change is an hour short";
}

TEST(VekSchedulerExpandTest, MonthDaysAndWeekdaysAreLocalDates) {
    // 22:00 in New York on the 31st is already the 1st in UTC.
    ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
    // 22:00 on 31 January is 03:00 UTC on 1 February. Testing the UTC date against "january" and
    // "31" would lose the run.
    ScheduleRecord record = repeat(1, u"monthly", DruTime(2030, 1, 1, 22, 0, 0), DruTime(2030, 3, 31, 22, 0, 0));
    record.MONTHS = u"january,march";
    record.DAY_OF_MONTH = u"31";
    EXPECT_EQ(expand(record, local(2030, 1, 1, 0, 0)),
              (std::vector<std::string>{"2030-01-31 22:00:00", "2030-03-31 22:00:00"}));
    record.FREQUENCY = u"weekly";
    record.DAYS = u"thursday";  // 2030-01-31 is a Thursday (already Friday in UTC)
    record.SCHEDULE_END = DruTime(2030, 1, 31, 22, 0, 0);
    // Starting from 25 January leaves out the earlier Thursdays, the last of which is the 24th,
    // and the end falls exactly on the expected run.
    EXPECT_EQ(expand(record, local(2030, 1, 25, 0, 0)), (std::vector<std::string>{"2030-01-31 22:00:00"}));
}

class VekSchedulerStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone goes first, because local() on the next line depends on it.
        zone = std::make_unique<ZoneScope>("UTC0");
        clock.store(local(2030, 6, 1, 0, 0));
    }
    // A time in June 2030, the month in which all these tests play.
    std::time_t at(int day, int hour, int minute = 0) { return local(2030, 6, day, hour, minute); }
    void advanceTo(std::time_t t) { clock.store(t); }

    std::unique_ptr<ZoneScope> zone;
    // Atomic because the scheduler's own thread may read the time while the test thread owns the
    // clock.
    std::atomic<std::time_t> clock{0};
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    // Declared last, so it is built after the clock and the runner and destroyed before them; the
    // lambda reads the clock through this fixture. There is no database, so these tests work on
    // the lists in memory alone.
    VekScheduler scheduler{nullptr, runner, [this] { return clock.load(); }};
};

TEST_F(VekSchedulerStepTest, RunsOneOverdueOccurrencePerRoundEarliestFirst) {
    // Added out of time order, with two keys sharing 09:00, so the order of the list cannot come
    // from the order of the calls.
    scheduler.addSchedule(once(3, DruTime(2030, 6, 2, 10, 0, 0)));
    scheduler.addSchedule(once(1, DruTime(2030, 6, 2, 9, 0, 0)));
    scheduler.addSchedule(once(2, DruTime(2030, 6, 2, 9, 0, 0)));
    ASSERT_EQ(scheduler.occurrences().size(), 3u);
    EXPECT_EQ(scheduler.occurrences().front().time, static_cast<uint32_t>(at(2, 9)));

    advanceTo(at(2, 9));
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{}) << "due means strictly earlier than now";

    // One second past 09:00 both keys are due, yet each round takes only one of them.
    advanceTo(at(2, 9) + 1);
    scheduler.runStep();
    scheduler.runStep();
    std::vector<uint64_t> runs = runner->takeRuns();
    // Which of two runs with the same time goes first is not promised, so the keys are sorted
    // before comparing.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<uint64_t>{1, 2})) << "two runs due together go in two rounds";
    // A third round at the same moment finds nothing: key 3 is not due until 10:00.
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{});

    // Being late does not cancel a run: the one set for 2 June 10:00 is still carried out on 5
    // June.
    advanceTo(at(5, 0));
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{3});
    EXPECT_TRUE(scheduler.occurrences().empty());
}

TEST_F(VekSchedulerStepTest, NextOccurrenceIsTheEarliestPendingOne) {
    scheduler.addSchedule(repeat(7, u"daily", DruTime(2030, 6, 3, 8, 0, 0), DruTime(2030, 6, 5, 8, 0, 0)));
    scheduler.addSchedule(once(8, DruTime(2030, 6, 4, 12, 0, 0)));
    // The result holds one time at most, although three runs of key 7 are pending. An unknown key
    // gives an empty list.
    EXPECT_EQ(scheduler.nextOccurrences(7), std::vector<uint32_t>{static_cast<uint32_t>(at(3, 8))});
    EXPECT_EQ(scheduler.nextOccurrences(8), std::vector<uint32_t>{static_cast<uint32_t>(at(4, 12))});
    EXPECT_EQ(scheduler.nextOccurrences(9), std::vector<uint32_t>{});
    advanceTo(at(3, 9));
    scheduler.runStep();
    // The round at 09:00 used up the run of 3 June, so the next one is a day later.
    EXPECT_EQ(scheduler.nextOccurrences(7), std::vector<uint32_t>{static_cast<uint32_t>(at(4, 8))});
}

TEST_F(VekSchedulerStepTest, SuspendedRunIsDroppedAndResumingDoesNotBringItBack) {
    // Two runs are needed: the first falls into the suspension, the second shows that the schedule
    // works again afterwards.
    scheduler.addSchedule(repeat(5, u"daily", DruTime(2030, 6, 2, 8, 0, 0), DruTime(2030, 6, 3, 8, 0, 0)));
    scheduler.suspend(5);
    scheduler.suspend(5);
    EXPECT_TRUE(scheduler.isSuspended(5));
    advanceTo(at(2, 9));
    // The run is due here, so the round removes it from the list without passing it to the runner.
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{});
    scheduler.resume(5);
    EXPECT_FALSE(scheduler.isSuspended(5)) << "a key is held once, so one resume clears it";
    // The clock has not moved, so a run that had merely been held back would start now.
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{}) << "the dropped run stays dropped";
    advanceTo(at(3, 9));
    scheduler.runStep();
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{5});
}

TEST_F(VekSchedulerStepTest, PowerOnEntriesAreOfferedEveryRoundUntilConfirmed) {
    // Entries are written schedule first, printer second. Printer 100 waits for two schedules,
    // which matters for the removal below.
    scheduler.addPowerOnEntry({10, 100});
    scheduler.addPowerOnEntry({11, 100});
    scheduler.addPowerOnEntry({12, 200});
    // Suspending a schedule holds back its offers but keeps its entry in the list.
    scheduler.suspend(12);
    // Offering does not remove an entry, so two rounds yield the same two offers twice.
    scheduler.runStep();
    scheduler.runStep();
    EXPECT_EQ(runner->takeOffers(),
              (std::vector<PowerOnEntry>{{10, 100}, {11, 100}, {10, 100}, {11, 100}}));

    // Takes away {10, 100} and leaves {11, 100}, so a printer with two entries needs two
    // confirmations.
    scheduler.removePowerOn(100);  // the printer's first entry only
    scheduler.removePowerOn(300);  // no entry: nothing
    scheduler.resume(12);
    scheduler.runStep();
    EXPECT_EQ(runner->takeOffers(), (std::vector<PowerOnEntry>{{11, 100}, {12, 200}}));
    // Both entries were offered in the last round and are still there, since neither has been
    // confirmed.
    EXPECT_EQ(scheduler.powerOnEntries(), (std::vector<PowerOnEntry>{{11, 100}, {12, 200}}));
}

TEST_F(VekSchedulerStepTest, ARunnerThatThrowsEndsNeitherTheRoundNorTheThread) {
    runner->throwOnOffer = true;
    runner->throwOnRun = true;
    scheduler.addPowerOnEntry({10, 100});
    scheduler.addPowerOnEntry({11, 200});
    // Both runs lie within the first minute, ahead of the clock at this point, and are overdue
    // once it moves to 01:00.
    scheduler.addSchedule(once(1, DruTime(2030, 6, 1, 0, 0, 30)));
    scheduler.addSchedule(once(2, DruTime(2030, 6, 1, 0, 0, 40)));
    advanceTo(at(1, 1));
    EXPECT_NO_THROW(scheduler.runStep());
    // The exception from the first offer did not keep the second entry from being offered.
    EXPECT_EQ(runner->takeOffers().size(), 2u);
    // The due run still came in the same round after the failed offers, and only the earliest one.
    EXPECT_EQ(runner->takeRuns(), std::vector<uint64_t>{1});

    // On its own thread: the first round runs at once; the stop request cuts the 10 s wait short.
    ASSERT_TRUE(scheduler.run(false));
    // A limit for the polling loop, so that a thread that never runs a round fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<uint64_t> runs;
    while (runs.empty() && std::chrono::steady_clock::now() < deadline) {
        // Collecting empties the recorder, so the loop ends with the first non-empty result and
        // keeps it in runs.
        runs = runner->takeRuns();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The stop request must come before join(), which waits for the thread to end.
    scheduler.stop();
    scheduler.join();
    // Key 2 and not key 1: a run leaves the list even when the runner throws, so it is not tried
    // again.
    EXPECT_EQ(runs, std::vector<uint64_t>{2});
    EXPECT_EQ(scheduler.occurrences().size(), 0u);
}

TEST(VekSchedulerTest, IsALooperNamedVekSchedulerWithATenSecondPeriod) {
    ZoneScope zone("UTC0");
    // A plain variable is enough here, because every round runs on the test thread. It is declared
    // before the scheduler that refers to it.
    std::time_t now = local(2030, 6, 1, 12, 0);
    VekScheduler scheduler(nullptr, nullptr, [&now] { return now; });
    EXPECT_EQ(scheduler.name(), DruString(u"VekScheduler"));
    EXPECT_EQ(scheduler.period(), 10000u);
    EXPECT_FALSE(scheduler.reload()) << "without a database there is nothing to read";
    // Without a device server a round still drops the run that is due, and only that one.
    scheduler.addSchedule(once(1, DruTime(2030, 6, 1, 12, 1, 0)));
    scheduler.addSchedule(once(2, DruTime(2030, 6, 1, 12, 5, 0)));
    // Two minutes past twelve lies between the two runs, so exactly one is overdue.
    now = local(2030, 6, 1, 12, 2);
    scheduler.runStep();
    const std::vector<ScheduleOccurrence> left = scheduler.occurrences();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].scheduleKey, 2u);
    // A second round at the same time must leave the 12:05 run alone, even with no runner to
    // receive it.
    scheduler.runStep();
    EXPECT_EQ(scheduler.occurrences().size(), 1u) << "nothing else was due";
}

// Reloads against the real test MariaDB.
class VekSchedulerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The checks in SetUp go from connection to schema copy to manager, and each later step
        // needs the earlier ones.
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        zone = std::make_unique<ZoneScope>("UTC0");
        clock.store(local(2030, 6, 1, 12, 0));
        std::string error;
        name = Uvra::test::TestSchema::takeCopy(db, error);
        ASSERT_FALSE(name.empty()) << error;
        // A writable array and not a string literal, because mkdtemp puts the final name into it.
        char pattern[] = "/tmp/vek-sched-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Set before initialize(), and inside the temporary directory, so a key file written there
        // disappears with it in TearDown.
        database->setCredentialKeyFile(dir + "/bin/credential.key");
        ASSERT_TRUE(database->initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name)));
    }
    void TearDown() override {
        database->shutdown();
        // TearDown also runs when SetUp stopped early, and then dir is still empty.
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Puts the name of the copied schema before the table, so the statements do not depend on a
    // default schema being selected for db.
    std::string q(const std::string& table) const { return "`" + name + "`." + table; }

    Uvra::test::TestDatabase db;
    std::unique_ptr<ZoneScope> zone;
    std::string name;
    std::string dir;
    std::shared_ptr<VekBackEndDbManager> database = std::make_shared<VekBackEndDbManager>();
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::atomic<std::time_t> clock{0};
    // Built before SetUp has initialized the database, so each test calls reload() itself once its
    // rows are in place.
    VekScheduler scheduler{database, runner, [this] { return clock.load(); }};
};

TEST_F(VekSchedulerDatabaseTest, ReloadReplacesBothListsFromTheTables) {
    // With the clock at 1 June 12:00, key 1 is past, key 3 has lost its 08:00 run of that day, and
    // key 4 its 06:00 run. Key 5 waits for power-on. Key 6 has no start and gives no runs.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") +
                        " (SCHEDULE_KEY, SCHEDULE_REPEAT, FREQUENCY, DAYS, MONTHS, DAY_OF_MONTH, SCHEDULE_TIME, "
                        "SCHEDULE_START, SCHEDULE_END) VALUES "
                        "(1, 'once', NULL, NULL, NULL, NULL, '2030-06-01 11:59:00', NULL, NULL),"
                        "(2, 'once', NULL, NULL, NULL, NULL, '2030-06-02 07:00:00', NULL, NULL),"
                        "(3, 'repeat', 'daily', NULL, NULL, NULL, NULL, '2030-06-01 08:00:00', '2030-06-04 08:00:00'),"
                        "(4, 'repeat', 'monthly', NULL, 'june', '1-3', NULL, '2030-05-01 06:00:00', "
                        "'2030-07-01 06:00:00'),"
                        "(5, 'poweron', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                        "(6, 'repeat', 'weekly', 'sunday', NULL, NULL, NULL, NULL, '2030-07-01 06:00:00')"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (5, 100), (5, 200)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_SUSPEND") + " VALUES (3)"));
    scheduler.suspend(8);  // never stored
    ASSERT_TRUE(scheduler.reload());
    EXPECT_TRUE(scheduler.isSuspended(3)) << "a stored suspension holds after a restart";
    // A reload replaces the set of suspended keys as well, so a key known only in memory is lost.
    EXPECT_FALSE(scheduler.isSuspended(8));

    std::vector<std::pair<uint64_t, std::string>> got;
    for (const ScheduleOccurrence& o : scheduler.occurrences()) got.push_back({o.scheduleKey, text(o.time)});
    // Runs of different schedules are merged by time. Key 3 is listed although it is suspended:
    // suspension is applied when a run falls due, not when rows are expanded.
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{4, "2030-06-02 06:00:00"},
                                                                  {2, "2030-06-02 07:00:00"},
                                                                  {3, "2030-06-02 08:00:00"},
                                                                  {4, "2030-06-03 06:00:00"},
                                                                  {3, "2030-06-03 08:00:00"},
                                                                  {3, "2030-06-04 08:00:00"}}));
    std::vector<PowerOnEntry> powerOn = scheduler.powerOnEntries();
    // Makes the comparison independent of the order in which the rows were read.
    std::sort(powerOn.begin(), powerOn.end(), [](auto& a, auto& b) { return a.printerKey < b.printerKey; });
    EXPECT_EQ(powerOn, (std::vector<PowerOnEntry>{{5, 100}, {5, 200}}));

    // A schedule change, then the reload the front end asks for.
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_SCHEDULE") + " WHERE SCHEDULE_KEY IN (3, 4)"));
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_SCHEDULE_POWERON") + " WHERE PRINTER_ID = 200"));
    scheduler.addPowerOnEntry({5, 100});  // a stale entry is not kept beside the table's
    ASSERT_TRUE(scheduler.reload());
    // Only key 2 is left: the runs of the deleted schedules 3 and 4 went with the old list.
    EXPECT_EQ(scheduler.occurrences(), (std::vector<ScheduleOccurrence>{{2, static_cast<uint32_t>(local(2030, 6, 2, 7, 0))}}));
    EXPECT_EQ(scheduler.powerOnEntries(), (std::vector<PowerOnEntry>{{5, 100}}));
    // The test deleted schedule 3 but not its row in TB_SCHEDULE_SUSPEND, so the key is read
    // again.
    EXPECT_TRUE(scheduler.isSuspended(3)) << "suspensions last across reloads";
}

TEST_F(VekSchedulerDatabaseTest, ConfirmedPowerOnDeletesThePrintersRowsOnlyWhenItHadAnEntry) {
    // Printer 100 gets two rows, so that removing one entry in memory can be told from deleting
    // its rows in the table.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (5, 100), (6, 100), (5, 200)"));
    ASSERT_TRUE(scheduler.reload());
    // Inserted after the reload, so only the table knows this printer and the scheduler does not.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (7, 300)"));
    scheduler.removePowerOn(300);  // not in the loaded list: the table is not touched
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_POWERON") + " WHERE PRINTER_ID = 300"), "1");
    // One entry leaves the list in memory, but both rows of the printer leave the table.
    scheduler.removePowerOn(100);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_POWERON") + " WHERE PRINTER_ID = 100"), "0");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_POWERON") + " WHERE PRINTER_ID = 200"), "1");
    // Three were loaded and one is gone. The other entry for printer 100 stays in memory without a
    // row behind it, until a reload replaces the list.
    EXPECT_EQ(scheduler.powerOnEntries().size(), 2u) << "one entry goes per confirmation";
}

TEST_F(VekSchedulerDatabaseTest, RoundsCallingTheDatabaseDoNotDeadlockWithReloads) {
    // The device server takes the database's call lock inside the round's calls; a reload takes
    // the call lock and then the scheduler's. Bounded loops: a lock-order inversion would hang.
    class DatabaseRunner : public VekScheduleRunner {
    public:
        explicit DatabaseRunner(VekBackEndDbManager& db) : _db(db) {}
        // The lease is held only until the method returns, but that is long enough to need the
        // database's lock in the middle of a round.
        void registerPowerOnSchedule(uint64_t, uint64_t) override { VekAgentNumber lease(_db.distributor()); }
        void runSchedule(uint64_t) override { VekAgentNumber lease(_db.distributor()); }

    private:
        // Only a reference: the fixture's database must outlive the scheduler that holds this
        // runner.
        VekBackEndDbManager& _db;
    };
    // This entry gives the rounds something to offer, so they reach the database through the
    // runner as well.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (5, 100)"));
    // Daily runs until 2033 are more than a thousand, so 200 steps of one day never reach the end
    // of the schedule.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") +
                        " (SCHEDULE_KEY, SCHEDULE_REPEAT, FREQUENCY, SCHEDULE_START, SCHEDULE_END) VALUES "
                        "(3, 'repeat', 'daily', '2030-06-01 12:00:00', '2033-06-01 12:00:00')"));
    // A scheduler of its own, used by two threads at once; the fixture's scheduler has a runner
    // that never touches the database.
    VekScheduler shared(database, std::make_shared<DatabaseRunner>(*database), [this] { return clock.load(); });
    std::thread reloader([&] {
        for (int i = 0; i < 200; ++i) shared.reload();
    });
    for (int i = 0; i < 200; ++i) {
        // One day forward per round, so that the next daily run can fall due. The addition is
        // atomic because the clock is shared with the reloading thread.
        clock.fetch_add(86400);
        shared.runStep();
    }
    // Getting here at all is the main result. The join also makes sure that no reload is still
    // replacing the list when it is counted.
    reloader.join();
    // Nothing confirmed the entry, so it is still there, and 200 reloads have not added copies of
    // it.
    EXPECT_EQ(shared.powerOnEntries().size(), 1u);
}
