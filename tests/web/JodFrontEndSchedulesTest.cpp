// Schedules sent to printers end to end: the scheduler (driven by a clock of the test) runs due
// schedules through the device server, the test printer checks every schedule message byte for
// byte and answers it, and the console suspends and resumes schedules.
#include "ConsolePrinterFixture.h"

#include <ctime>
#include <fstream>

#include "DruTime.h"
#include "VekScheduleOperations.h"
#include "VekScheduler.h"

using namespace Uvra;
using namespace Uvra::test;

namespace {

constexpr uint32_t TAG = 5;
// Read as local time by at(), and also stored as text in the schedule tables, so both sides must
// keep this format.
const std::string DUE = "2030-06-01 12:00:00";

// The low half goes first. Two of these make the 16-byte block that names a printer and a schedule
// in the schedule messages.
std::string u64(uint64_t value) { return DevicePrinter::u32(uint32_t(value)) + DevicePrinter::u32(uint32_t(value >> 32)); }
std::string block(uint64_t printerKey, uint64_t scheduleKey) { return u64(printerKey) + u64(scheduleKey); }

class SchedulesTest : public ConsolePrinterFixture {
protected:
    void SetUp() override
    {
        ConsolePrinterFixture::SetUp();
        // A fatal failure or skip in the base SetUp() only returns from that function, so it is
        // checked here before manager and server are used.
        if (HasFatalFailure() || IsSkipped()) return;
        // The manager belongs to the fixture, so the shared pointer gets a deleter that does
        // nothing; the default one would delete an object it does not own.
        auto database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
        // The scheduler asks this function for the time, so a test moves time by assigning clock.
        // The function holds the fixture's this, so the scheduler must not be used after the
        // fixture is gone.
        scheduler = std::make_shared<VekScheduler>(database, server, [this] { return clock.load(); });
        server->setScheduler(scheduler);
        folder = dir + "/resources";
        ASSERT_TRUE(manager.setResourceFolder(folder));
    }
    void TearDown() override
    {
        scheduler.reset();  // it holds the server as its runner
        ConsolePrinterFixture::TearDown();
    }

    // Turns local time text into a time_t. The seconds are added after the conversion, so an
    // offset may cross a minute or a day.
    static std::time_t at(const std::string& text, int plusSeconds = 0)
    {
        std::tm t{};
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec);
        // tm counts years from 1900 and months from 0, so 2030-06 becomes 130 and 5. The -1 for
        // tm_isdst below lets mktime() work out daylight saving for that date.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        return std::mktime(&t) + plusSeconds;
    }
    // Reloads the schedules before `due`, then runs one round just after it.
    void runRoundAt(const std::string& due)
    {
        // The reload must see the run still ahead and the step must see it just passed. For a run
        // due at 12:00:00 the reload happens at 11:59:00 and the step at 12:00:01.
        clock = at(due, -60);
        ASSERT_TRUE(scheduler->reload());
        clock = at(due, 1);
        scheduler->runStep();
    }
    // The ASSERT leaves only this helper, so after a failed statement the test is marked failed
    // but carries on.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
    void tag(uint64_t printerKey, uint32_t tagId = TAG)
    {
        exec("INSERT INTO " + q("TB_TAG_PRINTER") + " (TAG_ID, PRINTER_ID) VALUES (" + std::to_string(tagId) + ", " +
             std::to_string(printerKey) + ")");
    }
    // Adds a schedule and one row for each of its tags, in the order given. The scheduler does not
    // know of it until the next reload. An empty time is stored as NULL, as the power-on schedules
    // here need. The texts go into the SQL unescaped, so they must not hold quotes.
    void schedule(uint64_t key, const std::string& source, const std::string& repeat, const std::string& time,
                  std::vector<uint32_t> tags = {TAG}, const std::string& dest = "or")
    {
        exec("INSERT INTO " + q("TB_SCHEDULE") + " (SCHEDULE_KEY, SCHEDULE_SRC, SCHEDULE_DEST, SCHEDULE_REPEAT, " +
             "SCHEDULE_TIME) VALUES (" + std::to_string(key) + ", '" + source + "', '" + dest + "', '" + repeat + "', " +
             (time.empty() ? "NULL" : "'" + time + "'") + ")");
        for (uint32_t t : tags)
            exec("INSERT INTO " + q("TB_TAG_SCHEDULE") + " (TAG_ID, SCHEDULE_ID) VALUES (" + std::to_string(t) + ", " +
                 std::to_string(key) + ")");
    }
    uint32_t font(const std::string& bytes)
    {
        // The file name is fixed, so a second call in one test would overwrite the bytes of the
        // first resource.
        std::ofstream(folder + "/font.ttf", std::ios::binary) << bytes;
        exec("INSERT INTO " + q("TB_RESOURCE") +
             " (TYPE, UPLOAD_NAME, ORIGINAL_NAME, FRIENDLY_NAME, PATH, SIZE, PREVIEW_NAME) VALUES (5, 'font.ttf', "
             "'font.ttf', 'font', '', " + std::to_string(bytes.size()) + ", '')");
        // The row just inserted has the highest ID, provided nothing else adds resources at the
        // same time.
        return uint32_t(std::stoul(db.scalar("SELECT MAX(ID) FROM " + q("TB_RESOURCE"))));
    }
    // The schedule start the printer must receive: the block, then the list sealed on its own.
    static std::string startBody(const DevicePrinter& printer, uint64_t printerKey, uint64_t scheduleKey,
                                 const std::string& kinds)
    {
        // The text is compared byte for byte, line ends and tab included. A schedule with nothing
        // attached still sends the list, with kinds empty.
        const std::string list = "{\r\n\t\"schedule_list\":\"" + kinds + "\"\r\n}";
        return DevicePrinter::u32(16) + block(printerKey, scheduleKey) + printer.partsBody({list});
    }
    // The printer's reply to a start has the same layout: the length 16, the block, then the JSON
    // sealed by that printer's own partsBody(). The word is a parameter because anything but an
    // exact "execute" must have no effect.
    static std::string answer(const DevicePrinter& printer, uint64_t printerKey, uint64_t scheduleKey,
                              const std::string& word)
    {
        return DevicePrinter::u32(16) + block(printerKey, scheduleKey) +
               printer.partsBody({"{\"schedule\":\"" + word + "\"}"});
    }
    // Nothing reached the printer before the status request that this sends now.
    void receivesNothingMore(DevicePrinter& printer, uint64_t key, uint16_t statusId = 3002)
    {
        // Frames to one printer arrive in order, so if this request is the next frame, nothing was
        // sent before it. The call leaves a trace of its own, a "101 #3002" row in the printer's
        // log, which tests that compare log rows afterwards must expect. The SC, SS and SB
        // printers get the request as 3002, the SP one as 5002.
        int64_t status = command("/device/memory_battery", keyBody(key));
        EXPECT_TRUE(printer.nextFrameIs(statusId, DevicePrinter::u32(uint32_t(status))));
    }
    // Each printer's rows in the order written, the printers by key (rows of different printers
    // are written side by side).
    std::vector<std::string> scheduleRows(uint64_t scheduleKey)
    {
        // Log rows are written through a queue, so without this flush the query could miss the
        // latest ones.
        manager.flushQueuedWrites();
        std::vector<std::string> rows;
        for (const SqlRow& row : db.query("SELECT LOG_TYPE, LOG_USER, RELATED_ID, PRINTER_ID, LOG_CONTENT FROM " +
                                          q("TB_LOG") + " WHERE SCHEDULE_ID = " + std::to_string(scheduleKey) +
                                          " ORDER BY PRINTER_ID, ID"))
            rows.push_back(row[0].value_or("?") + " " + row[1].value_or("-") + " " + row[2].value_or("?") + " " +
                           row[3].value_or("?") + " " + row[4].value_or("?"));
        return rows;
    }
    // The login id in the body is not the user who is signed in. The log rows name user 101 all
    // the same, which shows that the body does not decide who acted.
    HttpsReply suspension(const std::string& word, uint64_t scheduleKey)
    {
        return post("/schedule/" + word, "{\"schedule_id\":\"" + std::to_string(scheduleKey) + "\",\"login_id\":\"mallory\"}");
    }

    std::atomic<std::time_t> clock{0};
    std::shared_ptr<VekScheduler> scheduler;
    std::string folder;
};

}  // namespace

TEST_F(SchedulesTest, ADueScheduleStartsOnItsPrintersAndExecuteAppliesItsResourcesOrProfile)
{
    auto label = connect("SC-L", 0x30, 0x33);
    auto other = connect("SC-O", 0x30, 0x33);
    const uint64_t key = keyOf("SC-L");
    tag(key);
    const std::string fontBytes(1500, '\x5A');
    const uint32_t resource = font(fontBytes);
    schedule(700, "resources", "once", DUE);
    exec("INSERT INTO " + q("TB_SCHEDULE_RESOURCE") + " (SCHEDULE_KEY, RESOURCE_ID) VALUES (700, " +
         std::to_string(resource) + ")");
    // Rows logged while connecting are counted here, so that the later comparisons see only what
    // the schedule caused.
    const size_t logged = logRows(key).size();

    runRoundAt(DUE);
    ASSERT_TRUE(label->nextFrameIs(3203, startBody(*label, key, 700, "font")));
    EXPECT_EQ(logRowsSince(key, logged), std::vector<std::string>{"- #87"});
    receivesNothingMore(*other, keyOf("SC-O"));  // untagged

    // The printer runs it: the schedule's resource is pushed to it on an inquiry of its own.
    label->send(3204, answer(*label, key, 700, "execute"));
    // The push travels on its own inquiry, separate from the schedule messages, so the printer
    // must acknowledge that number before the inquiry can settle as a success.
    std::optional<DevicePrinter::FilePush> push = label->nextFilePush();
    ASSERT_TRUE(push && push->id == 4004 && push->checksumOk && push->block == fontBytes);
    label->acknowledge(4005, push->inquiry, "font", "completed");
    ASSERT_TRUE(settlesAt(push->inquiry, VekInquiryQueue::STATE_SUCCESS));
    EXPECT_EQ(logRowsSince(key, logged), (std::vector<std::string>{"- #87", "- #89", "- #108", "- #4005"}));
    // Just the start and the "execute" are logged under the schedule. The two rows of the push
    // appear in the printer's log but carry no schedule number.
    EXPECT_EQ(scheduleRows(700), (std::vector<std::string>{"3 - 700 " + std::to_string(key) + " #87",
                                                           "3 - 700 " + std::to_string(key) + " #89"}));

    // A profile schedule: its profile's command reaches the printer after "execute".
    exec("INSERT INTO " + q("TB_PROFILE") + " (PROFILE_KEY, NAME, EMULATION, COMMAND, SETTING_ENABLE) VALUES "
         "(9001, 'p', 48, '^XA^XZ', 'n')");
    schedule(701, "profiles", "once", "2030-06-02 12:00:00");
    exec("INSERT INTO " + q("TB_SCHEDULE_PROFILE") + " (SCHEDULE_KEY, PROFILE_KEY) VALUES (701, 9001)");
    const size_t before = logRows(key).size();
    runRoundAt("2030-06-02 12:00:00");
    ASSERT_TRUE(label->nextFrameIs(3203, startBody(*label, key, 701, "configuration")));
    label->send(3204, answer(*label, key, 701, "execute"));
    std::optional<DeviceFrame> frame = label->readFrame();
    ASSERT_TRUE(frame && frame->id == 3100);
    // The frame may arrive before its log rows are written, so wait for the count before comparing
    // the texts.
    EXPECT_TRUE(eventually([&] { return logRowsSince(key, before).size() == 3; }));
    EXPECT_EQ(logRowsSince(key, before), (std::vector<std::string>{"- #87", "- #88", "- #70"}));

    // Any other answer is logged and goes no further; so is a schedule the printer cannot take.
    label->send(3204, answer(*label, key, 701, "Execute"));
    // With its profile row gone, schedule 701 has nothing left to apply when the next "execute"
    // comes in.
    exec("DELETE FROM " + q("TB_SCHEDULE_PROFILE") + " WHERE SCHEDULE_KEY = 701");
    label->send(3204, answer(*label, key, 701, "execute"));
    // The two answers together give three rows and, as the last check of this test shows, no frame
    // to the printer.
    EXPECT_TRUE(eventually([&] { return logRowsSince(key, before + 3).size() == 3; }));
    EXPECT_EQ(logRowsSince(key, before + 3), (std::vector<std::string>{"- #90", "- #96", "- #999"}));
    receivesNothingMore(*label, key);
}

TEST_F(SchedulesTest, TargetsFollowTheTagsAndOfflinePrintersAreLogged)
{
    auto both = connect("ST-B", 0x30, 0x33);
    auto one = connect("ST-1", 0x30, 0x33);
    const uint64_t bothKey = keyOf("ST-B"), oneKey = keyOf("ST-1");
    const uint64_t offline = registerPrinter("ST-OFF", 0x30, 0x33, 0x32);
    // Both printers carry tags 1 and 23, but one of them never connects. Schedule 710 lists the
    // same tags as 23, 1, so a match must not depend on their order.
    for (uint64_t k : {bothKey, offline}) {
        tag(k, 1);
        tag(k, 23);
    }
    // This printer has one of the two tags, so it is left out by the "and" of schedule 710 and
    // reached by the "or" of 711.
    tag(oneKey, 1);
    schedule(710, "resources", "once", DUE, {23, 1}, "and");  // tag texts "123" and "1": only both tags match
    schedule(711, "resources", "once", "2030-06-02 12:00:00", {1, 23});

    runRoundAt(DUE);
    ASSERT_TRUE(both->nextFrameIs(3203, startBody(*both, bothKey, 710, "")));
    receivesNothingMore(*one, oneKey);
    // The offline printer is a target too: it gets row #95 in place of a start. Rows come by
    // printer key, so this order relies on ST-B having the lower key.
    EXPECT_EQ(scheduleRows(710), (std::vector<std::string>{"3 - 710 " + std::to_string(bothKey) + " #87",
                                                           "3 - 710 " + std::to_string(offline) + " #95"}));

    runRoundAt("2030-06-02 12:00:00");
    ASSERT_TRUE(both->nextFrameIs(3203, startBody(*both, bothKey, 711, "")));
    ASSERT_TRUE(one->nextFrameIs(3203, startBody(*one, oneKey, 711, "")));
    // One row for each printer with either tag: ST-B, ST-1 and the offline one. ST-B and ST-OFF
    // match on both tags and still get a single row.
    EXPECT_EQ(scheduleRows(711).size(), 3u);
}

TEST_F(SchedulesTest, PowerOnSchedulesAreOfferedUntilConfirmedAndARestartStartsThem)
{
    auto printer = connect("SP-1", 0x40, 0x33);
    const uint64_t key = keyOf("SP-1");
    tag(key);
    schedule(720, "resources", "poweron", "");
    // This row marks the schedule as not yet confirmed by the printer; the offers go on as long as
    // it exists.
    exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " (SCHEDULE_ID, PRINTER_ID) VALUES (720, " + std::to_string(key) + ")");
    clock = at(DUE);
    ASSERT_TRUE(scheduler->reload());
    // Without a confirmation the same offer goes out again in the next round. Its body is the bare
    // block, with no length in front, unlike a start.
    for (int round = 0; round < 2; ++round) {
        scheduler->runStep();
        ASSERT_TRUE(printer->nextFrameIs(3200, block(key, 720))) << round;
    }
    EXPECT_EQ(logRowsSince(key, logRows(key).size() - 2), (std::vector<std::string>{"- #92", "- #92"}));

    printer->send(3201, block(key, 720));
    // The scheduler forgets the entry in memory before the row is deleted, so once the row is gone
    // the next step can no longer offer it.
    EXPECT_TRUE(eventually([&] { return db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_POWERON")) == "0"; }));
    scheduler->runStep();
    receivesNothingMore(*printer, key, 5002);

    // After a restart the printer names its power-on schedule and gets its start.
    printer->send(3202, block(key, 720));
    ASSERT_TRUE(printer->nextFrameIs(3203, startBody(*printer, key, 720, "")));
    // A start asked for by a restarted printer is logged as #91, where a start at its due time is
    // #87.
    EXPECT_EQ(scheduleRows(720).back(), "3 - 720 " + std::to_string(key) + " #91");
    printer->send(3202, block(key, 0));    // no schedule
    printer->send(3202, block(key, 999));  // no such schedule
    printer->send(3202, block(key, 720));  // taken after those, in order
    // That this is the very next frame shows that the requests for schedules 0 and 999 got no
    // reply.
    ASSERT_TRUE(printer->nextFrameIs(3203, startBody(*printer, key, 720, "")));
}

TEST_F(SchedulesTest, BadAndForeignScheduleBlocksStoreAndSendNothing)
{
    auto printer = connect("SB-1", 0x30, 0x33);
    auto neighbour = connect("SB-2", 0x30, 0x33);
    const uint64_t key = keyOf("SB-1"), other = keyOf("SB-2");
    // Both printers are proper targets of the schedule, so the messages below can only be refused
    // for what they contain.
    tag(key);
    tag(other);
    schedule(730, "resources", "poweron", "");
    exec("INSERT INTO " + q("TB_SCHEDULE_RESOURCE") + " (SCHEDULE_KEY, RESOURCE_ID) VALUES (730, " +
         std::to_string(font("glyphs")) + ")");
    exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " (SCHEDULE_ID, PRINTER_ID) VALUES (730, " + std::to_string(key) +
         "), (730, " + std::to_string(other) + ")");
    ASSERT_TRUE(scheduler->reload());
    const size_t logged = logRows(key).size(), neighbourLogged = logRows(other).size();
    // Sealed by the sending printer itself, so a 3204 message that carries it is wrong only in its
    // block or its length.
    const std::string sealedExecute = printer->partsBody({"{\"schedule\":\"execute\"}"});
    // Mostly one fault for each entry: another printer's key, a block that is not 16 bytes, or a
    // length that disagrees with the data. The huge lengths catch sums done in 32 bits: 0xFFFFFFF0
    // after the 24 bytes before it would wrap to 8 and seem to fit.
    const struct {
        uint16_t id;
        std::string body;
    } bad[] = {
        {3201, block(other, 730)},              // the neighbour's confirmation
        {3201, block(key, 730).substr(0, 15)},  // short
        {3201, block(key, 730) + "x"},          // long
        {3202, block(other, 730)},              // the neighbour's restart
        {3202, block(key, 730).substr(0, 8)},
        {3204, DevicePrinter::u32(16) + block(other, 730) + sealedExecute},  // the neighbour's start
        {3204, DevicePrinter::u32(15) + block(key, 730) + sealedExecute},
        {3204, DevicePrinter::u32(17) + block(key, 730) + sealedExecute},
        {3204, DevicePrinter::u32(16) + block(key, 730) + DevicePrinter::u32(0xFFFFFFF0) + "{}"},
        {3204, DevicePrinter::u32(16) + block(key, 730) + DevicePrinter::u32(40) + "short"},
        {3204, DevicePrinter::u32(16) + block(key, 730).substr(0, 10)},
        {3204, DevicePrinter::u32(0xFFFFFFFF)},
        {3204, ""},
    };
    // The capture must stay open until the wait below is over, because the refusals are printed
    // while the server works through the messages.
    testing::internal::CaptureStderr();
    for (const auto& b : bad) printer->send(b.id, b.body);
    // The printer's own confirmation, taken after all of those.
    printer->send(3201, block(key, 730));
    // The memory entry goes first and the row just after it, so wait for both.
    EXPECT_TRUE(eventually([&] {
        return scheduler->powerOnEntries().size() == 1 &&
               db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_POWERON")) == "1";
    }));
    // The refusals share one rate-limited line: at most one within its quiet time, whatever they name.
    const std::string refusals = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = refusals.find("refused"); at != std::string::npos; at = refusals.find("refused", at + 1)) ++lines;
    EXPECT_LE(lines, 1u) << refusals;
    // A single key comes back without a comma, so this shows that just the printer's own row went
    // and the neighbour's stayed.
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(PRINTER_ID) FROM " + q("TB_SCHEDULE_POWERON")), std::to_string(other));
    EXPECT_EQ(scheduleRows(730), std::vector<std::string>{});
    receivesNothingMore(*printer, key);
    receivesNothingMore(*neighbour, other);
    // The one new row comes from the status request of receivesNothingMore() itself.
    EXPECT_EQ(logRowsSince(key, logged), std::vector<std::string>{"101 #3002"});
    EXPECT_EQ(logRowsSince(other, neighbourLogged), std::vector<std::string>{"101 #3002"});

    // A start with the printer's own block is taken.
    printer->send(3204, DevicePrinter::u32(16) + block(key, 730) + sealedExecute);
    std::optional<DevicePrinter::FilePush> push = printer->nextFilePush();
    ASSERT_TRUE(push && push->id == 4004 && push->block == "glyphs");
}

TEST_F(SchedulesTest, SuspendAndResumeChangeWhatTheSchedulerRuns)
{
    auto printer = connect("SS-1", 0x30, 0x33);
    const uint64_t key = keyOf("SS-1");
    tag(key);
    // Daily at noon on two days.
    exec("INSERT INTO " + q("TB_SCHEDULE") + " (SCHEDULE_KEY, SCHEDULE_SRC, SCHEDULE_DEST, SCHEDULE_REPEAT, FREQUENCY, "
         "SCHEDULE_START, SCHEDULE_END) VALUES (740, 'resources', 'or', 'repeat', 'daily', '" + DUE +
         "', '2030-06-02 12:00:00')");
    exec("INSERT INTO " + q("TB_TAG_SCHEDULE") + " (TAG_ID, SCHEDULE_ID) VALUES (5, 740)");
    clock = at(DUE, -60);
    ASSERT_TRUE(scheduler->reload());
    // Both noons count, so a run that falls exactly on SCHEDULE_END is still included.
    ASSERT_EQ(scheduler->occurrences().size(), 2u);

    const int64_t suspended = inquiryOf(suspension("suspend", 740));
    ASSERT_GE(suspended, 0);
    EXPECT_EQ(poll(suspended), "SUCCESS");
    EXPECT_TRUE(scheduler->isSuspended(740));
    // The suspension is also stored as a row, which is how it can outlast the reload further down.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_SUSPEND") + " WHERE SCHEDULE_ID = 740"), "1");
    EXPECT_EQ(suspension("suspend", 740).status, 500) << "already suspended";
    EXPECT_EQ(post("/schedule/suspend", "{\"schedule_id\":\"x\"}").status, 500);
    EXPECT_EQ(post("/schedule/resume", "{}").status, 500);

    // The due run of a suspended schedule is dropped; the suspension holds across a reload.
    ASSERT_TRUE(scheduler->reload());
    EXPECT_TRUE(scheduler->isSuspended(740));
    clock = at(DUE, 1);
    scheduler->runStep();
    receivesNothingMore(*printer, key);
    // The first noon was used up without a frame, leaving the second. A run missed during a
    // suspension is not made up for later.
    EXPECT_EQ(scheduler->occurrences().size(), 1u);

    // Resumed, the next run goes out.
    ASSERT_GE(inquiryOf(suspension("resume", 740)), 0);
    EXPECT_FALSE(scheduler->isSuspended(740));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE_SUSPEND")), "0");
    clock = at("2030-06-02 12:00:00", 1);
    scheduler->runStep();
    ASSERT_TRUE(printer->nextFrameIs(3203, startBody(*printer, key, 740, "")));
    // The suspend and resume rows name the user and printer 0, so they sort first. The dropped run
    // left no row of its own.
    EXPECT_EQ(scheduleRows(740), (std::vector<std::string>{"3 101 740 0 #85", "3 101 740 0 #86",
                                                           "3 - 740 " + std::to_string(key) + " #87"}));
}

TEST(ScheduleBlockTest, PrinterKeyThenScheduleKeyLittleEndian)
{
    const std::vector<uint8_t> block = VekScheduleOperations::scheduleBlock(5, 7);
    const std::vector<uint8_t> expected = {5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(block, expected);
    // Eight different bytes show any swap within the first key, and the set top bit of the second
    // shows a value cut to 32 bits or moved to the wrong end.
    const std::vector<uint8_t> high = VekScheduleOperations::scheduleBlock(0x0102030405060708ull, 0x8000000000000001ull);
    const std::vector<uint8_t> highExpected = {8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(high, highExpected);
}
