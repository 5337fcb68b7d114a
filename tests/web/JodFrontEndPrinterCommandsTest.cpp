// The console's printer commands end to end: HTTPS requests to the front end with the service's
// bindings, the device server on loopback, a real database, and the project's test printer,
// which checks every message the server sends, in order and byte for byte, and answers it.
#include "ConsolePrinterFixture.h"
#include "../device/HeldGroupWriter.h"

using namespace Uvra;
using namespace Uvra::test;
using namespace std::chrono_literals;

namespace {

// Expected by two tests: as the answer to a direct reset_printer command, and as the last message
// of a settings change that ends in a reset. Both paths must send these same bytes, so a change
// here affects both.
const std::string LABEL_RESET = "\x7E\x4A\x52\x0D\x0A\xCF";

using PrinterCommandsTest = ConsolePrinterFixture;

}  // namespace

// Each case takes one round trip: the console's request returns an inquiry number, the printer
// receives message 3100 carrying that number followed by the frame, and its 3101 answer turns the
// inquiry from WAIT into SUCCESS. The frame depends on both the route and the emulation value the
// printer was connected with.
TEST_F(PrinterCommandsTest, FrameCommandsSendTheirFrameAndCompleteOnTheAcknowledgement)
{
    struct Case {
        const char* route;
        uint8_t emulation;
        std::string frame;
        const char* event;
    };
    // Frames that contain zero bytes are built with an explicit length, because a std::string made
    // from a plain literal stops at the first zero. Without the 8, the "QVL" frame would be cut to
    // 3 bytes, and the one-byte zero frame would become an empty string.
    const Case cases[] = {
        {"configuration", 0x30, "\x7E\x57\x43\x0D\x0A\xD1", "#6"},
        {"factory_reset", 0x30, "\x5E\x58\x41\x5E\x4A\x55\x46\x5E\x58\x5A\x0D\x0A\x9F", "#7"},
        {"calibration", 0x30, "\x7E\x4A\x43\x0D\x0A\xDE", "#8"},
        {"reset_printer", 0x30, LABEL_RESET, "#9"},
        {"configuration", 0x50, std::string("\x1D\x28\x41\x02\x00\x01\x02\x75", 8), "#6"},
        {"reset_printer", 0x50, std::string("\x00", 1), "#9"},
        {"factory_reset", 0x40, std::string("QVL\x00\x00\x01\x9F\x6D", 8), "#7"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // to_string takes the emulation as an integer, so 0x30 appears in the trace as 48.
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.emulation));
        // A serial of its own (QF-0, QF-1 and so on) gives each case a separate printer, key and
        // log, so rows left by an earlier case can't satisfy a later one.
        const std::string serial = "QF-" + std::to_string(n++);
        auto printer = connect(serial, c.emulation, 0x33);
        const uint64_t key = keyOf(serial);
        // Counted after the connection is made, so that rows written by registering and logging in
        // stay out of the comparison at the end of the case.
        const size_t logged = logRows(key).size();

        int64_t inquiry = command(std::string("/device/") + c.route, keyBody(key));
        ASSERT_GE(inquiry, 0);
        ASSERT_TRUE(printer->nextFrameIs(3100, DevicePrinter::u32(uint32_t(inquiry)) + c.frame));
        // Sending the frame is not enough to complete the command: the inquiry must still wait
        // once the printer has the message.
        EXPECT_EQ(poll(inquiry), "WAIT");
        printer->acknowledge(3101, uint32_t(inquiry), "configuration", "completed");
        // The acknowledgement reaches the server over a socket, so the state is awaited first.
        // Polling straight away could still read WAIT.
        ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
        EXPECT_EQ(poll(inquiry), "SUCCESS");
        // One row is for the command, under its own event number, and one for the acknowledgement.
        // The outgoing 3100 gets no row, unlike the settings messages further down, which are
        // logged under their message numbers.
        EXPECT_EQ(logRowsSince(key, logged), (std::vector<std::string>{"101 " + std::string(c.event), "101 #3101"}));
    }
}

// The refused requests must have no side effect at all, so besides the 500 the test compares the
// log before and after, and lastly checks that the connected printer's next message is one it was
// legitimately sent.
TEST_F(PrinterCommandsTest, RefusedAndOfflineFrameCommandsAnswer500AndStartNothing)
{
    auto receipt = connect("QR-1", 0x40, 0x33);
    const uint64_t offline = registerPrinter("QR-2", 0x30, 0x33, 0x32);
    const size_t logged = logRows(keyOf("QR-1")).size();
    struct Case {
        const char* route;
        std::string body;
    };
    // The ways a command can fail: a frame the emulation does not have, a printer that is
    // registered but not connected, a key no printer holds, a key that is not a number, a body
    // without a key, and bodies that are not a JSON object. Each ends in the same status and the
    // same text.
    const Case cases[] = {
        {"calibration", keyBody(keyOf("QR-1"))},  // label printers only
        {"configuration", keyBody(offline)},
        {"memory_battery", keyBody(offline)},
        {"configuration", keyBody(987654321)},
        {"configuration", "{\"record_key\":\"12x\"}"},
        {"configuration", "{\"login_id\":\"admin\"}"},
        {"reset_printer", "not json"},
        {"factory_reset", ""},
        {"delete", "[\"record_key\"]"},
        {"delete", "{\"record_key\":\"12x\"}"},
    };
    for (const Case& c : cases) {
        HttpsReply reply = post(std::string("/device/") + c.route, c.body);
        EXPECT_EQ(reply.status, 500) << c.route << " " << c.body;
        EXPECT_EQ(reply.body, "Internal Server Error");
    }
    EXPECT_EQ(logRows(keyOf("QR-1")).size(), logged);
    EXPECT_TRUE(logRows(offline).size() == 1) << "only its registration";
    // The printer was sent nothing: the next message it gets is the status request.
    int64_t inquiry = command("/device/memory_battery", keyBody(keyOf("QR-1")));
    // Had one of the refused commands reached the printer, its message would be read here instead
    // and the comparison would fail. This printer's status request is 5002, where the printers
    // connected with emulation 0x30 get 3002.
    EXPECT_TRUE(receipt->nextFrameIs(5002, DevicePrinter::u32(uint32_t(inquiry))));
}

// This printer differs from the one in the first test in the last connect argument, 0x32 instead
// of 0x33, and for it there is no reset frame. The command is still accepted and logged, but as
// nothing is sent, no answer can complete it and only time ends the inquiry.
TEST_F(PrinterCommandsTest, ResetOfAPrinterWithoutResetFrameWaitsUntilItExpires)
{
    auto printer = connect("QX-1", 0x30, 0x32);
    const uint64_t key = keyOf("QX-1");
    int64_t inquiry = command("/device/reset_printer", keyBody(key));
    ASSERT_GE(inquiry, 0);
    EXPECT_EQ(poll(inquiry), "WAIT");
    EXPECT_EQ(logRows(key).back(), "101 #9");
    // Moves the test's clock rather than sleeping. 30001 is enough here, whereas the configuration
    // command in the next test, which was really sent, still waits at 60000.
    now += 30001;
    EXPECT_EQ(poll(inquiry), "EXPIRED");
    int64_t status = command("/device/memory_battery", keyBody(key));
    // The status request being the next message proves that the reset sent nothing, and that an
    // expired inquiry does not block later commands to the same printer.
    EXPECT_TRUE(printer->nextFrameIs(3002, DevicePrinter::u32(uint32_t(status))));
    EXPECT_EQ(logRows(key).back(), "101 #3002");
}

// Fixes the exact boundary of the time limit for a command that was delivered: at 60000 the
// inquiry still waits, and one unit later it has expired.
TEST_F(PrinterCommandsTest, AnInquiryThePrinterNeverAnswersExpires)
{
    auto printer = connect("QE-1", 0x30, 0x33);
    int64_t inquiry = command("/device/configuration", keyBody(keyOf("QE-1")));
    ASSERT_TRUE(printer->nextFrameIs(3100, DevicePrinter::u32(uint32_t(inquiry)) + "\x7E\x57\x43\x0D\x0A\xD1"));
    now += 60000;
    EXPECT_EQ(poll(inquiry), "WAIT");
    now += 1;
    EXPECT_EQ(poll(inquiry), "EXPIRED");
    // A late answer changes nothing the console reads.
    printer->acknowledge(3101, uint32_t(inquiry), "configuration", "completed");
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_EXPIRED));
}

// A settings change queues several messages on one inquiry: a command for each changed group, then
// a report request for each of those groups, then the reset frame. Each command's acknowledgement
// releases the next message, so the order seen by the printer is the order in which they were
// queued.
TEST_F(PrinterCommandsTest, SettingsChangeSendsChangedGroupsThenTheirReportsThenTheResetFrame)
{
    auto printer = connect("QS-1", 0x30, 0x33);
    const uint64_t key = keyOf("QS-1");
    // The 4 is the stored speed, which makes the requested 6 a change. The bit mask states which
    // groups the printer offers; requested groups outside it are not compared.
    storeBase(key, 4, 0x01 | 0x04 | 0x08 | 0x40);
    const size_t logged = logRows(key).size();
    // Serial, base and LAN differ; Bluetooth (not supported by the request), power and SNMP do not.
    const std::string body = "{\"login_id\":\"mallory\",\"device\":{\"record_key\":\"" + std::to_string(key) +
                             "\"},\"base\":{\"speed\":\"6\"},\"serial\":{\"baudrate\":\"115200\"},"
                             "\"network\":{\"network_type\":\"ethernet\",\"gateway\":\"127.0.0.254\"},"
                             "\"bluetooth\":{\"enabled\":\"1\"}}";
    int64_t inquiry = command("/device/modify", body);
    ASSERT_GE(inquiry, 0);
    const uint32_t n = uint32_t(inquiry);
    // Left without its closing brace on purpose, so that each expected command can append its own
    // members and close the object.
    const std::string id = "{\"bes_inquiry_id\":\"" + std::to_string(n) + "\"";
    struct Command {
        uint16_t sent;
        std::string json;
    };
    // Serial goes first, then base, then LAN, which is not the numeric order of the messages. Each
    // command holds just the member that differs from the stored value, not the whole group.
    for (const Command& c : {Command{3308, id + ",\"ser_baudrate\":\"115200\"}"}, Command{3300, id + ",\"speed\":\"6\"}"},
                             Command{3302, id + ",\"gateway\":\"127.0.0.254\"}"}}) {
        std::string json;
        ASSERT_TRUE(printer->nextSealedIs(c.sent, json));
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(poll(inquiry), "WAIT");
        // An acknowledgement has the number of its command plus one, so 3308 is answered by 3309.
        // Until it arrives the next command is held back.
        printer->acknowledge(c.sent + 1, n, "setting", "completed");
    }
    // Report answers are handled elsewhere: the test moves the inquiry on as their handler does.
    ASSERT_TRUE(printer->nextFrameIs(3012, DevicePrinter::u32(n)));
    const int32_t handle = handleOf("QS-1");
    ASSERT_TRUE(server->sendNextInquiryMessage(handle, n, key));
    ASSERT_TRUE(printer->nextFrameIs(3006, DevicePrinter::u32(n)));
    ASSERT_TRUE(server->sendNextInquiryMessage(handle, n, key));
    ASSERT_TRUE(printer->nextFrameIs(3008, DevicePrinter::u32(n)));
    ASSERT_TRUE(server->sendNextInquiryMessage(handle, n, key));
    // The reset comes after the reports, as the last message of the inquiry, and its
    // acknowledgement is what finally completes the whole change.
    ASSERT_TRUE(printer->nextFrameIs(3100, DevicePrinter::u32(n) + LABEL_RESET));
    printer->acknowledge(3101, n, "configuration", "completed");
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
    EXPECT_EQ(poll(inquiry), "SUCCESS");
    // Commands, their acknowledgements and the report requests each leave a row in the order they
    // happened. The reset frame's 3100 leaves none, just its 3101 answer does.
    EXPECT_EQ(logRowsSince(key, logged),
              (std::vector<std::string>{"101 #3308", "101 #3309", "101 #3300", "101 #3301", "101 #3302", "101 #3303",
                                        "101 #3012", "101 #3006", "101 #3008", "101 #3101"}));
}

TEST_F(PrinterCommandsTest, SettingsChangeFollowsTheGroupsThePrinterOffers)
{
    const std::string network = "\"network\":{\"network_type\":\"ethernet\",\"gateway\":\"127.0.0.254\"}";
    {
        // Receipt printer without reset frame, LAN only: the command, its report, nothing else.
        auto printer = connect("QS-2", 0x50, 0x51);
        const uint64_t key = keyOf("QS-2");
        // With the mask at 0x01, LAN is the one group on offer, so the baud rate in the request is
        // passed over even though the body contains it.
        storeBase(key, 0, 0x01);
        int64_t inquiry = command("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(key) + "\"}," +
                                                        network + ",\"serial\":{\"baudrate\":\"9600\"}}");
        std::string json;
        ASSERT_TRUE(printer->nextSealedIs(3302, json));
        EXPECT_EQ(DevicePrinter::member(json, "gateway"), "127.0.0.254");
        printer->acknowledge(3303, uint32_t(inquiry), "setting", "completed");
        // The report request follows the emulation: 5008 here, where the 0x30 printer above was
        // asked with 3008.
        ASSERT_TRUE(printer->nextFrameIs(5008, DevicePrinter::u32(uint32_t(inquiry))));
        // ALL_SENT means the queue is empty but the report has not been answered. Without a reset
        // frame there is no further message that could complete the inquiry at this point.
        ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_ALL_SENT));
    }
    {
        // No groups offered: the network and serial values are not compared, and a request
        // equal to the stored base and power settings completes at once with nothing sent.
        auto printer = connect("QS-3", 0x30, 0x33);
        const uint64_t key = keyOf("QS-3");
        // The stored speed is 4, the same as the request asks for, and the empty mask takes the
        // network group out of the comparison. No difference remains, so no message is queued.
        storeBase(key, 4, 0);
        int64_t inquiry = command("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(key) +
                                                        "\"},\"base\":{\"speed\":\"4\"}," + network + "}");
        EXPECT_EQ(poll(inquiry), "SUCCESS");
        int64_t status = command("/device/memory_battery", keyBody(key));
        // Any command wrongly sent for the change would arrive before this status request.
        EXPECT_TRUE(printer->nextFrameIs(3002, DevicePrinter::u32(uint32_t(status))));
    }
    // Offline, unknown and unreadable requests: 500, and the refused change of a known printer is
    // logged for the authenticated user.
    const uint64_t offline = registerPrinter("QS-4", 0x30, 0x33, 0x32);
    // The body names no group, so the refusal comes from the printer being offline and not from
    // its settings.
    EXPECT_EQ(post("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(offline) + "\"}}").status, 500);
    EXPECT_EQ(logRows(offline).back(), "101 #23");
    EXPECT_EQ(post("/device/modify", "{\"base\":{\"speed\":\"fast\"}}").status, 500);
    EXPECT_EQ(post("/device/modify", "{\"device\":").status, 500);
}

// A group missing from the body must mean "leave as it is", not "set to empty or default values".
// The test stores distinctive values in every group and then changes just one of them.
TEST_F(PrinterCommandsTest, SettingsChangeLeavesTheGroupsItsBodyLeftOutAlone)
{
    auto printer = connect("QS-5", 0x30, 0x33);
    const uint64_t key = keyOf("QS-5");
    // Every group offered, and stored with values of its own.
    storeBase(key, 4, 0x01 | 0x04 | 0x08 | 0x40);
    // These values and those below are chosen to differ from blank ones. If a missing group were
    // read as blanks, it would look changed and a command for it would reach the printer.
    ASSERT_TRUE(manager.savePrinterSerial(key, std::string(R"({"ser_baudrate":"9600","ser_parity":"even","ser_flowcontrol":"xon"})")));
    ASSERT_TRUE(manager.savePrinterPower(key, std::string(R"({"power_save":"y","power_save_time":"15","power_off":"y","power_off_time":"600"})")));
    ASSERT_TRUE(manager.savePrinterSnmp(key, std::string(R"({"snmp":"y","snmp_read_key":"public"})")));
    ASSERT_TRUE(manager.savePrinterBluetooth(key, std::string(R"({"bt_support":"y","bt_enable":"y","bt_name":"till"})")));
    ASSERT_TRUE(manager.savePrinterNetwork(key, std::string(R"({"network_type":"ethernet","ip":"10.0.0.5","dhcp":"y"})")));

    // Only the base group: only its command and its report request, nothing for the others.
    int64_t inquiry = command("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(key) +
                                                    "\"},\"base\":{\"speed\":\"6\"}}");
    ASSERT_GE(inquiry, 0);
    const uint32_t n = uint32_t(inquiry);
    std::string json;
    // Serial commands go out before base ones, as the test of the full change shows, so reading
    // 3300 first also proves that no serial command was queued.
    ASSERT_TRUE(printer->nextSealedIs(3300, json));
    EXPECT_EQ(json, "{\"bes_inquiry_id\":\"" + std::to_string(n) + "\",\"speed\":\"6\"}");
    printer->acknowledge(3301, n, "setting", "completed");
    ASSERT_TRUE(printer->nextFrameIs(3006, DevicePrinter::u32(n)));
    // The queue is empty after the one report request. Changing base alone ends there, with no
    // reset frame, although a printer connected the same way gets one when serial and LAN change
    // too.
    EXPECT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_ALL_SENT));

    // An empty body of groups changes nothing and sends nothing.
    int64_t nothing = command("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(key) + "\"}}");
    EXPECT_EQ(poll(nothing), "SUCCESS");
    int64_t status = command("/device/memory_battery", keyBody(key));
    // Also covers the first change: a stray command from either request would be read here before
    // 3002.
    EXPECT_TRUE(printer->nextFrameIs(3002, DevicePrinter::u32(uint32_t(status))));
}

// The path selects the report: no word asks for the full report, a known word asks for that part,
// and the emulation decides between the 3000 and the 5000 numbers. Words are case-sensitive, and
// some exist for one kind of printer only.
TEST_F(PrinterCommandsTest, RefreshAsksForTheReportOfItsItemWord)
{
    auto label = connect("QF-L", 0x30, 0x33);
    auto receipt = connect("QF-R", 0x40, 0x33);
    struct Case {
        DevicePrinter* printer;
        std::string path;  // after /device/refresh/
        uint16_t request;  // 0: refused with 500
    };
    const std::string l = std::to_string(keyOf("QF-L"));
    const std::string r = std::to_string(keyOf("QF-R"));
    // The same word gives different numbers by printer: memory is 3016 on the label printer and
    // 5016 on the receipt printer. The dipswitch word is refused for the first and the statistic
    // word for the second, while a key no printer holds is refused whatever the word.
    const Case cases[] = {
        {label.get(), l, 3098},
        {label.get(), "base/" + l, 3006},
        {label.get(), "network/" + l, 3008},
        {label.get(), "memory/" + l, 3016},
        {label.get(), "statistic/" + l, 3004},
        {label.get(), "dipswitch/" + l, 0},
        {label.get(), "colour/" + l, 0},
        {label.get(), "Base/" + l, 0},
        {receipt.get(), r, 5098},
        {receipt.get(), "snmp/" + r, 5024},
        {receipt.get(), "memory/" + r, 5016},
        {receipt.get(), "dipswitch/" + r, 5028},
        {receipt.get(), "statistic/" + r, 0},
        {receipt.get(), "power/987654321", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpsReply reply = post("/device/refresh/" + c.path, "{\"login_id\":\"mallory\"}");
        if (c.request == 0) {
            EXPECT_EQ(reply.status, 500);
            continue;
        }
        int64_t inquiry = inquiryOf(reply);
        ASSERT_GE(inquiry, 0);
        EXPECT_TRUE(c.printer->nextFrameIs(c.request, DevicePrinter::u32(uint32_t(inquiry))));
    }
    // Statistic was the last accepted request of this printer. The three refused words after it
    // left no row, unlike a refusal because the printer is offline, which is logged as #28 below.
    EXPECT_EQ(logRows(keyOf("QF-L")).back(), "101 #3004");
    // The key comes from the path, yet the body must still be readable JSON; an empty object is
    // enough.
    EXPECT_EQ(post("/device/refresh/" + l, "not json").status, 500);

    // A printer that needs time is asked with the long form and given two grace rounds.
    auto slow = connect("QF-S", 0x30, 0x33, 0x31);
    // Starts the miss count from a known value, so that the -2 read below can only come from the
    // refresh.
    server->aliveChecker().clearMisses(handleOf("QF-S"));
    int64_t inquiry = command("/device/refresh/" + std::to_string(keyOf("QF-S")), "{}");
    EXPECT_TRUE(slow->nextFrameIs(3097, DevicePrinter::u32(uint32_t(inquiry))));
    VekBackEndAliveChecker::Counts counts;
    ASSERT_TRUE(server->aliveChecker().counts(handleOf("QF-S"), counts));
    // Counting from -2 means two missed rounds merely bring the printer back to zero, which leaves
    // it time to put its long report together.
    EXPECT_EQ(counts.misses, -2);

    const uint64_t offline = registerPrinter("QF-O", 0x30, 0x33, 0x32);
    EXPECT_EQ(post("/device/refresh/base/" + std::to_string(offline), "{}").status, 500);
    EXPECT_EQ(logRows(offline).back(), "101 #28");
}

// These commands follow the same pattern as a settings change: every command first, each released
// by the previous acknowledgement, then the matching report requests. The route decides which
// parts of the body are used.
TEST_F(PrinterCommandsTest, PeripheralGatewayCommandsThenTheirReports)
{
    auto printer = connect("QH-1", 0x40, 0x33);
    const std::string key = std::to_string(keyOf("QH-1"));
    const std::string device = "{\"device\":{\"record_key\":\"" + key + "\"},";
    const std::string serial = "\"hox_serial\":{\"peripheral_id\":\"01\",\"baudrate\":\"9600\"}";
    // The type's text becomes the member name in lower case with an underscore, and the two ids
    // are joined by a colon, giving "barcode_reader":"0c2e:0b61".
    const std::string custom = "\"hox_custom_add\":{\"peripheral_type\":\"Barcode Reader\",\"vid\":\"0c2e\",\"pid\":\"0b61\"}";
    // The request gives just the device id and the baud rate. The remaining four members are
    // filled in by the server, so the printer receives a complete serial setting.
    const std::string serialJson = ",\"hox_ser_device_id\":\"01\",\"hox_ser_baudrate\":\"9600\",\"hox_ser_databits\":\"8\","
                                   "\"hox_ser_stopbits\":\"1\",\"hox_ser_parity\":\"none\",\"hox_ser_flowcontrol\":\"hardware\"}";
    struct Case {
        const char* route;
        std::string body;
        std::vector<std::pair<uint16_t, std::string>> sent;  // JSON commands after the inquiry member
        std::vector<uint16_t> reports;
    };
    // The first two cases post the same body: hox_setting sends both parts, while hox_serial takes
    // its own and ignores the other. The default command takes its key at the top level of the
    // body and sends nothing but the inquiry number.
    const Case cases[] = {
        {"hox_setting", device + serial + "," + custom + "}",
         {{3312, serialJson}, {3314, ",\"barcode_reader\":\"0c2e:0b61\"}"}}, {5020, 5022}},
        {"hox_serial", device + serial + "," + custom + "}", {{3312, serialJson}}, {5020}},
        {"hox_custom_add", device + custom + "}", {{3314, ",\"barcode_reader\":\"0c2e:0b61\"}"}}, {5022}},
        {"hox_custom_default", "{\"record_key\":\"" + key + "\"}", {{3316, "}"}}, {5022}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        int64_t inquiry = command(std::string("/device/") + c.route, c.body);
        ASSERT_GE(inquiry, 0);
        const uint32_t n = uint32_t(inquiry);
        for (const auto& [id, members] : c.sent) {
            std::string json;
            ASSERT_TRUE(printer->nextSealedIs(id, json));
            // The expected members start with a comma, or are a lone closing brace when there are
            // none, so for inquiry 7 the default command is {"bes_inquiry_id":"7"}.
            EXPECT_EQ(json, "{\"bes_inquiry_id\":\"" + std::to_string(n) + "\"" + members);
            printer->acknowledge(id + 1, n, "setting", "completed");
        }
        for (size_t i = 0; i < c.reports.size(); ++i) {
            // The first report request is released by the last acknowledgement. For any further
            // one the test must move the inquiry on itself, because no report answer is sent here.
            if (i > 0) {
                ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("QH-1"), n, keyOf("QH-1")));
            }
            ASSERT_TRUE(printer->nextFrameIs(c.reports[i], DevicePrinter::u32(n)));
        }
        const std::string row = "101 #" + std::to_string(c.reports.back());
        // The printer can receive the request before its log row is written, so the row is waited
        // for.
        EXPECT_TRUE(eventually([&] { return logRows(keyOf("QH-1")).back() == row; }));
    }
    // Nothing to send completes at once; an offline or unknown printer starts nothing.
    EXPECT_EQ(poll(command("/device/hox_serial", device + "\"hox_serial\":{\"baudrate\":\"9600\"}}")), "SUCCESS");
    EXPECT_EQ(post("/device/hox_setting", "{\"device\":{\"record_key\":\"987654321\"}," + serial + "}").status, 500);
    EXPECT_EQ(post("/device/hox_custom_default", "{\"record_key\":\"abc\"}").status, 500);
    EXPECT_EQ(post("/device/hox_setting", "{\"device\":{\"emulation\":\"x\"}}").status, 500);
}

// The order of a delete matters: the printer leaves the list and its session is closed before the
// rows are removed. A database failure therefore leaves the rows without a listed printer, a state
// from which the same request must be able to finish the job.
TEST_F(PrinterCommandsTest, DeleteTakesThePrinterOutOfTheListThenItsRowsAndItsSession)
{
    auto printer = connect("QD-1", 0x30, 0x33);
    const uint64_t key = keyOf("QD-1");
    const std::string k = std::to_string(key);
    storeBase(key, 4, 0);
    // This table refers to the printer through PRINTER_ID, not RECORD_KEY, so it shows that the
    // delete also covers rows linked under another column name.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (77, " + k + ")"));
    // The count comes back as text, which is why it is compared with "1" and "0".
    auto count = [&](const char* table, const char* column) {
        return db.scalar("SELECT COUNT(*) FROM " + q(table) + " WHERE " + column + " = " + k);
    };

    // A delete the database refuses: 500, the rows stay, but the printer has left the list and
    // its session is closed; nothing is logged.
    ASSERT_TRUE(db.exec("RENAME TABLE " + q("TB_TAG_PRINTER") + " TO " + q("TB_TAG_PRINTER_AWAY")));
    EXPECT_EQ(post("/device/delete", keyBody(key)).status, 500);
    ASSERT_TRUE(db.exec("RENAME TABLE " + q("TB_TAG_PRINTER_AWAY") + " TO " + q("TB_TAG_PRINTER")));
    // The base row is still there, so the failed attempt did not leave the printer half deleted.
    EXPECT_EQ(count("TB_PRINTER_BASE", "RECORD_KEY"), "1");
    PrinterRecord gone;
    EXPECT_FALSE(devices->findByKey(key, gone));
    EXPECT_TRUE(printer->closedByServer());
    EXPECT_NE(logRows(key).back(), "101 #26");

    // The delete asked again removes the rows.
    int64_t deleted = command("/device/delete", keyBody(key));
    ASSERT_GE(deleted, 0);
    EXPECT_EQ(poll(deleted), "SUCCESS");
    for (const char* table : {"TB_PRINTER", "TB_PRINTER_BASE"}) EXPECT_EQ(count(table, "RECORD_KEY"), "0") << table;
    EXPECT_EQ(count("TB_SCHEDULE_POWERON", "PRINTER_ID"), "0");
    EXPECT_EQ(logRows(key).back(), "101 #26");
    // A printer deleted logs in no more.
    DevicePrinter again(server->iocpDispatcher().listeningPort());
    // The key and serial are the ones that worked before. The login is refused with 2020 because
    // the printer itself is gone.
    EXPECT_EQ(again.login(authKey("QD-1"), "QD-1"), "2020");
}

TEST_F(PrinterCommandsTest, DeletingAKeyNoPrinterHoldsDeletesItsRowsAndSucceeds)
{
    // Rows of a printer the list does not hold (deleted before, or never loaded).
    const std::string k = "987654321";
    // Written straight to the database, behind the back of the printer list, so the delete finds
    // rows but no listed printer and no session to close.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, NAME, SERIAL_NUMBER, AUTH_KEY) VALUES (" + k +
                        ", 'ghost', 'QD-9', 'A')"));
    storeBase(987654321, 4, 0);
    int64_t deleted = command("/device/delete", keyBody(987654321));
    ASSERT_GE(deleted, 0);
    EXPECT_EQ(poll(deleted), "SUCCESS");
    for (const char* table : {"TB_PRINTER", "TB_PRINTER_BASE"})
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q(table) + " WHERE RECORD_KEY = " + k), "0") << table;
    // The whole log is compared here, not just its end: this printer was neither registered nor
    // connected through the fixture, so the delete's own row is the only one.
    EXPECT_EQ(logRows(987654321), (std::vector<std::string>{"101 #26"}));
    // Again, with nothing left: the same answer.
    EXPECT_EQ(poll(command("/device/delete", keyBody(987654321))), "SUCCESS");
}

// The printer's full report and the console's rename write to the same row. The test runs them in
// both orders, and each time the name and location must be the console's and the firmware the
// printer's.
TEST_F(PrinterCommandsTest, ARenamedPrintersNewLocationOutlivesFullReports)
{
    auto printer = connect("QN-1", 0x30, 0x33);
    const uint64_t key = keyOf("QN-1");
    const std::string k = std::to_string(key);
    auto rename = [&](const std::string& name, const std::string& location) {
        return post("/device/modify_friendly_name",
                    "{\"record_key\":\"" + k + "\",\"name\":\"" + name + "\",\"location\":\"" + location + "\"}")
            .status;
    };
    // The printer's full report stores what it reports and keeps the console's change.
    auto report = [&](const std::string& firmware) {
        // The parts are told apart by position: information first, status second, and the empty
        // strings stand for groups the printer does not report. The information part has no
        // inquiry number, so this report answers no refresh.
        const std::vector<std::string> parts = {
            DevicePrinter::object({{"serial_number", "QN-1"}, {"fw_version", firmware}}),
            DevicePrinter::object({{"printer_status", "normal"}}), "", "", "", "", "", "", "", "", ""};
        printer->send(3099, printer->partsBody(parts));
    };
    // The firmware value serves as a marker that this particular report has been stored. Each
    // retry flushes the queued writes first, since a report is not written as soon as it arrives.
    auto stored = [&](const std::string& firmware) {
        return eventually([&] {
            manager.flushQueuedWrites();
            return db.scalar("SELECT FIRMWARE FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + k) == firmware;
        });
    };
    auto row = [&] {
        return db.scalar("SELECT CONCAT(NAME, '/', LOCATION) FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + k);
    };
    PrinterRecord listed;

    // A report after the change.
    ASSERT_EQ(rename("front desk", "Hall 2"), 200);
    // The list shows the new name as soon as the request has been answered, before any report
    // arrives.
    ASSERT_TRUE(devices->findByKey(key, listed));
    EXPECT_EQ(listed.NAME.toUtf8() + "/" + listed.LOCATION.toUtf8(), "front desk/Hall 2");
    report("7.1");
    ASSERT_TRUE(stored("7.1"));
    EXPECT_EQ(row(), "front desk/Hall 2");

    // A report that arrived before the change and is stored after it.
    uint64_t neighbour = 0;
    // Looks for a second printer whose writes go through the same writer as this one's. Holding a
    // write of that neighbour then keeps this printer's report waiting in the queue, while the
    // rename is still able to go through.
    for (int n = 0; n < 500 && !HeldGroupWriter::sameWriter(neighbour, key); ++n)
        neighbour = registerPrinter("QN-B" + std::to_string(n), 0x30, 0x33, 0x32);
    HeldGroupWriter held(manager, db, name, neighbour);
    ASSERT_TRUE(held.hold([&](auto condition) { return eventually(condition); }));
    report("7.2");
    // Two held writes are the neighbour's and the report's. Waiting for both makes sure the report
    // came in before the rename, which is the order this half is about.
    ASSERT_TRUE(eventually([&] { return manager.writesHeld() >= 2; }));
    ASSERT_EQ(rename("back office", "Hall 3"), 200);
    // From here the older report is stored on top of the newer rename. If it wrote back the name
    // and location known when it arrived, "front desk/Hall 2" would return.
    held.release();
    ASSERT_TRUE(stored("7.2"));
    EXPECT_EQ(row(), "back office/Hall 3");
    ASSERT_TRUE(devices->findByKey(key, listed));
    EXPECT_EQ(listed.LOCATION.toUtf8() + "/" + listed.FIRMWARE.toUtf8(), "Hall 3/7.2");
}

// An online printer can vanish between the lookup and the send. The console must then get an
// inquiry number that reads FAILED, not the 500 given for a printer already known to be offline.
TEST_F(PrinterCommandsTest, APrinterGoneBeforeTheSendStillGetsItsInquiryNumber)
{
    // The list still holds a session handle whose connection no longer exists.
    const uint64_t key = registerPrinter("QG-1", 0x30, 0x33, 0x32);
    // Attaching a handle that belongs to no connection makes the list treat the printer as online,
    // so the commands get past the offline check and fail at the send itself.
    ASSERT_TRUE(devices->attachSession(424242, DruString("QG-1")));
    // Stores speed 4, so that the later request for 5 is a real change. With equal values there
    // would be nothing to send and the inquiry would complete instead of failing.
    storeBase(key, 4, 0);
    for (const std::string& route : std::vector<std::string>{"/device/configuration", "/device/reset_printer", "/device/memory_battery",
                                     "/device/refresh/base/" + std::to_string(key)}) {
        int64_t inquiry = command(route, keyBody(key));
        ASSERT_GE(inquiry, 0) << route;
        EXPECT_EQ(poll(inquiry), "FAILED") << route;
    }
    int64_t modify = command("/device/modify", "{\"device\":{\"record_key\":\"" + std::to_string(key) +
                                                   "\"},\"base\":{\"speed\":\"5\"}}");
    EXPECT_EQ(poll(modify), "FAILED");
    // The front end goes on serving.
    EXPECT_EQ(post("/info/interval", "").status, 200);
}

// ---- the printer's acknowledgements of what was pushed to it

TEST_F(PrinterCommandsTest, FileAndFrameAcknowledgementsCompleteOrFailTheirInquiry)
{
    auto printer = connect("QA-1", 0x30, 0x33);
    const uint64_t key = keyOf("QA-1");
    const int32_t handle = handleOf("QA-1");
    struct Case {
        uint16_t reply;
        const char* topic;
        bool marksAlive;  // resets the idle time-out and the miss count
    };
    // The topic is the member of the JSON answer that holds the outcome. Replies 3103 and 3105 are
    // the two that do not count as a sign of life.
    const Case cases[] = {
        {3101, "configuration", true}, {3103, "lan_setting", false}, {3105, "wlan_setting", false},
        {4001, "template", true},      {4003, "image", true},        {4005, "font", true},
        {4007, "firmware", true},      {4009, "image", true},        {4011, "firmware", true},
        {4013, "firmware", true},      {4015, "font", true},         {4017, "firmware", true},
    };
    for (const Case& c : cases) {
        // Only the exact word "completed" in the member of the reply's own topic completes the job.
        for (const std::string outcome : {"completed", "Completed", "failed"}) {
            SCOPED_TRACE(std::to_string(c.reply) + " " + outcome);
            uint32_t inquiry = inquiries->open(key, ADMIN);
            // The message has the reply's number minus one. Its length is passed separately
            // because the second byte is zero.
            ASSERT_TRUE(inquiries->pushBytes(inquiry, key, c.reply - 1, reinterpret_cast<const uint8_t*>("\x01\x00"), 2,
                                             30000));
            ASSERT_TRUE(server->sendNextInquiryMessage(handle, inquiry, key));
            ASSERT_TRUE(printer->nextFrameIs(c.reply - 1, DevicePrinter::u32(inquiry) + std::string("\x01\x00", 2)));
            // Puts the miss count at -2, so the check below can tell a reply that resets it to 0
            // from one that leaves it untouched.
            server->aliveChecker().postpone(handle, 120000);
            printer->acknowledge(c.reply, inquiry, c.topic, outcome);
            const bool completed = outcome == "completed";
            ASSERT_TRUE(settlesAt(inquiry, completed ? VekInquiryQueue::STATE_SUCCESS : VekInquiryQueue::STATE_FAILED));
            EXPECT_EQ(poll(inquiry), completed ? "SUCCESS" : "FAILED");
            // A failure is logged under the reply number plus 10000: 3101 becomes 13101 and 4001
            // becomes 14001.
            EXPECT_EQ(logRows(key).back(), "101 #" + std::to_string(c.reply + (completed ? 0 : 10000)));
            VekBackEndAliveChecker::Counts counts;
            ASSERT_TRUE(server->aliveChecker().counts(handle, counts));
            EXPECT_EQ(counts.misses, c.marksAlive ? 0 : -2);
        }
    }
    // A failed job fails its inquiry at once, and a message still queued on it is sent all the same.
    uint32_t inquiry = inquiries->open(key, ADMIN);
    ASSERT_TRUE(inquiries->pushBytes(inquiry, key, 4000, reinterpret_cast<const uint8_t*>("T"), 1, 30000));
    ASSERT_TRUE(inquiries->pushBytes(inquiry, key, 4002, reinterpret_cast<const uint8_t*>("I"), 1, 30000));
    ASSERT_TRUE(server->sendNextInquiryMessage(handle, inquiry, key));
    ASSERT_TRUE(printer->nextFrameIs(4000, DevicePrinter::u32(inquiry) + "T"));
    printer->acknowledge(4001, inquiry, "template", "no room");
    ASSERT_TRUE(printer->nextFrameIs(4002, DevicePrinter::u32(inquiry) + "I"));
    printer->acknowledge(4003, inquiry, "image", "completed");
    // The inquiry had already failed on the template. The later acknowledgement still counts and
    // its outcome replaces the earlier one.
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
}

// Setting replies differ from file replies: a refusal in the middle of the queue is logged and the
// next message goes out, but the inquiry keeps waiting. Its outcome is settled by the answer to
// the last setting.
TEST_F(PrinterCommandsTest, OnlyTheAnswerToTheLastSettingDecidesItsOutcome)
{
    auto printer = connect("QJ-1", 0x30, 0x33);
    const uint64_t key = keyOf("QJ-1");
    const size_t logged = logRows(key).size();
    uint32_t inquiry = inquiries->open(key, ADMIN);
    const std::string json = "{\"bes_inquiry_id\":\"" + std::to_string(inquiry) + "\",\"speed\":\"2\"}";
    ASSERT_TRUE(inquiries->pushText(inquiry, key, 3300, DruString(json)));
    ASSERT_TRUE(inquiries->pushText(inquiry, key, 3302, DruString(json)));
    ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("QJ-1"), inquiry, key));
    std::string sent;
    ASSERT_TRUE(printer->nextSealedIs(3300, sent));
    printer->acknowledge(3301, inquiry, "setting", "refused");
    ASSERT_TRUE(printer->nextSealedIs(3302, sent));
    // Message 3302 has already arrived, and it is released by the first refusal, so that refusal
    // has been handled by now and WAIT is not just a matter of timing.
    EXPECT_EQ(poll(inquiry), "WAIT");
    printer->acknowledge(3303, inquiry, "setting", "refused");
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_FAILED));
    EXPECT_EQ(logRowsSince(key, logged), (std::vector<std::string>{"101 #3300", "101 #13301", "101 #3302", "101 #13303"}));
}

// Sends a series of answers that must not affect any inquiry or the log, while one inquiry is
// really awaited. The outcome is checked only after a later exchange on the same connection has
// completed.
TEST_F(PrinterCommandsTest, AcknowledgementsThatMatchNoAwaitedInquiryLeaveNoTrace)
{
    auto printer = connect("QN-1", 0x30, 0x33);
    const uint64_t key = keyOf("QN-1");
    const uint64_t other = registerPrinter("QN-2", 0x30, 0x33, 0x32);
    uint32_t awaited = inquiries->open(key, ADMIN);
    ASSERT_TRUE(inquiries->pushBytes(awaited, key, 3100, reinterpret_cast<const uint8_t*>("F"), 1, 30000));
    ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("QN-1"), awaited, key));
    ASSERT_TRUE(printer->nextFrameIs(3100, DevicePrinter::u32(awaited) + "F"));
    // Two inquiries that must not change: one belongs to another printer, so this printer's
    // answers have no say in it, and the other is already complete, so a late "failed" must not
    // undo it.
    const uint32_t othersInquiry = inquiries->open(other, ADMIN);
    const uint32_t completed = inquiries->openCompleted();
    const size_t logged = logRows(key).size();

    // The numbers in turn are missing, not numeric, negative, too large for 32 bits (99999999999
    // against a maximum of 4294967295) and never opened by this test. The answers after them name
    // a real inquiry that this printer may not settle, or are not a readable sealed object.
    printer->sendSealed(3101, "{\"configuration\":\"completed\"}");
    printer->sendSealed(3301, "{\"setting\":\"completed\"}");
    printer->sendSealed(3101, "{\"bes_inquiry_id\":\"abc\",\"configuration\":\"completed\"}");
    printer->sendSealed(3101, "{\"bes_inquiry_id\":\"-1\",\"configuration\":\"completed\"}");
    printer->sendSealed(3101, "{\"bes_inquiry_id\":\"99999999999\",\"configuration\":\"completed\"}");
    printer->sendSealed(3101, "{\"bes_inquiry_id\":\"19999\",\"configuration\":\"completed\"}");
    printer->acknowledge(3101, othersInquiry, "configuration", "completed");
    printer->acknowledge(3305, othersInquiry, "setting", "failed");
    printer->acknowledge(4001, completed, "template", "failed");
    printer->sendSealed(3101, "[\"bes_inquiry_id\"]");
    printer->send(3101, "not sealed");
    printer->send(3301, "");
    // The awaited answer, twice: only the first counts.
    printer->acknowledge(3101, awaited, "configuration", "completed");
    printer->acknowledge(3101, awaited, "configuration", "failed");
    // A later exchange shows that every packet before it was handled.
    uint32_t later = inquiries->open(key, ADMIN);
    ASSERT_TRUE(inquiries->pushBytes(later, key, 4006, reinterpret_cast<const uint8_t*>("W"), 1, 30000));
    ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("QN-1"), later, key));
    ASSERT_TRUE(printer->nextFrameIs(4006, DevicePrinter::u32(later) + "W"));
    printer->acknowledge(4007, later, "firmware", "completed");
    ASSERT_TRUE(settlesAt(later, VekInquiryQueue::STATE_SUCCESS));

    // Stays SUCCESS although the second answer to the same message said "failed".
    EXPECT_EQ(inquiries->state(awaited), VekInquiryQueue::STATE_SUCCESS);
    EXPECT_EQ(inquiries->state(othersInquiry), VekInquiryQueue::STATE_WAIT);
    EXPECT_EQ(inquiries->state(completed), VekInquiryQueue::STATE_SUCCESS);
    // Just the first awaited answer and the later firmware answer are logged, so the ignored
    // packets and the repeated answer left nothing behind.
    EXPECT_EQ(logRowsSince(key, logged), (std::vector<std::string>{"101 #3101", "101 #4007"}));
    EXPECT_EQ(logRows(other).size(), 1u) << "only its registration";
}

// Follows a refresh from the console's request to what the console shows: the report completes the
// inquiry, changes the status counts and fills the printer's row.
TEST_F(PrinterCommandsTest, ARefreshedPrinterShowsInTheConsoleWithItsReportedData)
{
    auto printer = connect("QF-R", 0x30, 0x33, 0x32);
    const uint64_t key = keyOf("QF-R");
    auto networkStatus = [&] { return post("/info/network_status", "").body; };
    // The printer is already connected here and still counts as offline. The count follows the
    // stored status, which the report below changes, not the existence of a connection.
    EXPECT_NE(networkStatus().find("\"online\":\"0\",\r\n\t\"offline\":\"1\""), std::string::npos) << networkStatus();

    int64_t inquiry = command("/device/refresh/" + std::to_string(key), "{}");
    ASSERT_TRUE(printer->nextFrameIs(3098, DevicePrinter::u32(uint32_t(inquiry))));
    EXPECT_EQ(poll(inquiry), "WAIT");
    // Information, status and network parts; the printer leaves the other groups empty.
    std::vector<std::string> parts(11);
    // The inquiry number inside the information part ties the report to the refresh. Without it
    // the report would be stored but the inquiry would go on waiting.
    parts[0] = DevicePrinter::object({{"bes_inquiry_id", std::to_string(inquiry)}, {"serial_number", "QF-R"},
                                      {"fw_version", "5.0"}});
    parts[1] = DevicePrinter::object({{"printer_status", "normal"}});
    // Index 4 is the network part. Parts 2 and 3 stay empty, but they must be present because the
    // position says which group a part belongs to.
    parts[4] = DevicePrinter::object({{"ip", "10.20.30.40"}});
    printer->send(3099, printer->partsBody(parts));
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
    EXPECT_EQ(poll(inquiry), "SUCCESS");

    EXPECT_NE(networkStatus().find("\"online\":\"1\",\r\n\t\"offline\":\"0\",\r\n\t\"error\":\"0\",\r\n\t\"warning\":\"0\",\r\n"
                                   "\t\"total\":\"1/0\""),
              std::string::npos)
        << networkStatus();
    // The printer list the console shows is TB_PRINTER.
    std::vector<SqlRow> rows = db.query("SELECT PRINTER_STATUS, FIRMWARE, IPV4_INTERNAL_ADDRESS FROM " + q("TB_PRINTER") +
                                        " WHERE RECORD_KEY = " + std::to_string(key));
    ASSERT_EQ(rows.size(), 1u);
    // The one row combines values from three separate parts of the report: status, information and
    // network.
    EXPECT_EQ(rows[0], (SqlRow{"normal", "5.0", "10.20.30.40"}));
    ASSERT_TRUE(eventually([&] { return logRows(key).back() == "101 #13"; })); // written after the completion
    std::vector<std::string> log = logRows(key);
    // The row before the last is #128, so the completed refresh leaves two rows, in this order.
    EXPECT_EQ(log[log.size() - 2], "101 #128");
}
