/*
 * Checks how DruNotificationCenter matches posted notifications to registrations by name and
 * sender, and how it behaves when callbacks post again or run while their observer is being
 * removed. Posting runs the callbacks before it returns, so most tests compare a log or counters
 * straight afterwards. The last test uses two threads and atomic flags to hold a callback open
 * during removal.
 */
#include "DruNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Uvra {
namespace {

using namespace std::chrono_literals;

// Its text is what the center prints for a sender or observer, which makes the expected strings
// readable.
struct Named : DruObject {
    explicit Named(const char16_t* text) : text(text) {}
    DruString text;
    DruString toString() const override { return text; }
};

// The callbacks are static and get the observer back as a DruObject pointer. The cast to Observer
// is valid only if that very type was registered with them.
struct Observer : DruObject {
    std::vector<std::string> seen;
    static void first(DruObject* o, const DruNotification& n)
    {
        static_cast<Observer*>(o)->seen.push_back("first:" + n.toString().toUtf8());
    }
    static void second(DruObject* o, const DruNotification& n)
    {
        static_cast<Observer*>(o)->seen.push_back("second:" + n.name().toUtf8());
    }
};

const DruString kPing(u"Ping");

TEST(DruNotificationCenterTest, DeliversByNameAndSender)
{
    DruNotificationCenter center;
    Named alice(u"alice"), bob(u"bob");
    Observer o;
    center.addObserver(&o, &Observer::first, kPing, &alice);
    center.addObserver(&o, &Observer::first, kPing, nullptr); // same pair for any sender
    center.addObserver(&o, &Observer::second, kPing, &bob);
    center.addObserver(&o, &Observer::second, DruString(u"Pong"), nullptr);

    // Matches both the alice registration and the one for any sender, but they share observer and
    // callback, so one call results.
    center.postNotification(kPing, &alice, 0x1234);
    EXPECT_EQ(o.seen, (std::vector<std::string>{"first:\"Ping\":alice (0x1234)"}))
        << "one call for a pair registered twice";
    o.seen.clear();
    // Matches the any-sender registration and the one bound to bob, which have different
    // callbacks, so both run.
    center.postNotification(kPing, &bob, 0);
    EXPECT_EQ(o.seen, (std::vector<std::string>{"first:\"Ping\":bob (0x0)", "second:Ping"}));
    o.seen.clear();
    center.postNotification(DruString(u"ping"), &alice, 0);
    center.postNotification(DruString(u"Nobody listens"), nullptr, 0);
    EXPECT_TRUE(o.seen.empty()) << "names match exactly";

    // Takes the observer alone and drops its registrations for every name and sender at once.
    center.removeObserver(&o);
    center.postNotification(kPing, &alice, 0);
    EXPECT_TRUE(o.seen.empty());
}

TEST(DruNotificationCenterTest, DescribesItsRegistrations)
{
    DruNotificationCenter center;
    Named alice(u"alice"), o1(u"o1"), o2(u"o2");
    // Nothing may be posted in this test: the observers are Named objects, while Observer::first
    // casts to Observer.
    center.addObserver(&o1, &Observer::first, kPing, &alice);
    center.addObserver(&o2, &Observer::first, kPing, &alice);
    EXPECT_EQ(center.toString(), DruString(u"[\"Ping\":alice] = { [o1], [o2] }"));
    EXPECT_EQ(DruNotification(kPing, nullptr, 0).toString(), DruString(u"\"Ping\":(null) (0x0)"));
}

// Callbacks run outside the center's lock: one may post again on the same center.
TEST(DruNotificationCenterTest, ACallbackMayPost)
{
    // Static because a member function of a local class cannot use the test's automatic variables.
    static DruNotificationCenter* center;
    DruNotificationCenter local;
    center = &local;
    struct Relay : DruObject {
        int pings = 0, pongs = 0;
        static void onPing(DruObject* o, const DruNotification&)
        {
            ++static_cast<Relay*>(o)->pings;
            // Posts from inside a running callback; if the center still held a non-recursive lock
            // here, this would hang.
            center->postNotification(DruString(u"Pong"), nullptr, 0);
        }
        static void onPong(DruObject* o, const DruNotification&) { ++static_cast<Relay*>(o)->pongs; }
    } relay;
    local.addObserver(&relay, &Relay::onPing, kPing);
    local.addObserver(&relay, &Relay::onPong, DruString(u"Pong"));
    local.postNotification(kPing, nullptr, 0);
    EXPECT_EQ(relay.pings, 1);
    EXPECT_EQ(relay.pongs, 1);
}

// removeObserver returns only after a callback of that observer on another thread is over,
// so the observer may be destroyed right after it.
TEST(DruNotificationCenterTest, RemoveWaitsForCallbacksInProgress)
{
    static std::atomic<bool> inside{false}, release{false};
    // Static flags keep their values when the test is repeated in one process, so they are set
    // again here.
    inside = false;
    release = false;
    struct Slow : DruObject {
        static void call(DruObject*, const DruNotification&)
        {
            // Reports that the callback is running, then holds it there until the test lets it go.
            inside = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
    } slow;
    DruNotificationCenter center;
    center.addObserver(&slow, &Slow::call, kPing);
    std::thread poster([&] { center.postNotification(kPing, nullptr, 0); });
    // Without this wait the removal could finish before the callback starts, and nothing would be
    // tested.
    while (!inside)
        std::this_thread::sleep_for(1ms);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        center.removeObserver(&slow);
        removed = true;
    });
    // Gives the remover time to return too early. A slow thread can hide such an error but cannot
    // cause a false failure.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(removed);
    // Must come before the joins, as both threads wait for the callback to end.
    release = true;
    remover.join();
    poster.join();
    EXPECT_TRUE(removed);
}

} // namespace
} // namespace Uvra
