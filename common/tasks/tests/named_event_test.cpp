/*
 * Checks how event names are built from a base name and an instance, and how posts made through
 * one handle reach a wait on another. The fixture puts the process id into the instance, so test
 * processes running side by side do not share an event. Most cases create the event with
 * CreateFresh as the server would, then open it by name as a poster would.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "common/tasks/named_event.h"

namespace bx {
namespace {

class NamedEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string instance = "test" + std::to_string(getpid());
        setenv("BRAMBLEX_INSTANCE", instance.c_str(), 1);
    }
    void TearDown() override {
        // The event goes first, while the variable that names its instance is still set.
        NamedEvent::Remove(UpdatedEventName);
        unsetenv("BRAMBLEX_INSTANCE");
    }
};

TEST_F(NamedEventTest, NamesMapToPosixWithInstance) {
    EXPECT_EQ(PosixEventName(ShutdownEventName), "/BRAMBLEX.SHUTDOWN.test" + std::to_string(getpid()));
    setenv("BRAMBLEX_INSTANCE", "a/b", 1);  // a slash would leave the namespace: ignored
    EXPECT_EQ(PosixEventName(FinishedEventName), "/BRAMBLEX.FINISHED");
}

TEST_F(NamedEventTest, AnExplicitInstanceReplacesTheEnvironments) {
    EXPECT_EQ(PosixEventNameForInstance(UpdatedEventName, "site2"), "/BRAMBLEX.UPDATED.site2");
    // An empty or malformed instance gives the bare name; it does not fall back to the one SetUp
    // put in the environment.
    EXPECT_EQ(PosixEventNameForInstance(UpdatedEventName, ""), "/BRAMBLEX.UPDATED");
    EXPECT_EQ(PosixEventNameForInstance(UpdatedEventName, "../x"), "/BRAMBLEX.UPDATED");
    // 200 characters is the longest instance name accepted.
    EXPECT_FALSE(ValidInstanceName(std::string(201, 'a')));
    EXPECT_TRUE(ValidInstanceName(std::string(200, 'a')));
    auto server = NamedEvent::CreateFresh(UpdatedEventName);
    ASSERT_TRUE(server.has_value());
    auto poster = NamedEvent::OpenForInstance(UpdatedEventName, "test" + std::to_string(getpid()));
    ASSERT_TRUE(poster.has_value());
    EXPECT_TRUE(poster->Post());
    EXPECT_TRUE(server->Wait(1000));
    // An event of one instance is not found under another, even though the base name is the same.
    EXPECT_FALSE(NamedEvent::OpenForInstance(UpdatedEventName, "none" + std::to_string(getpid())).has_value());
}

TEST_F(NamedEventTest, OpenNeverCreates) {
    std::string error;
    EXPECT_FALSE(NamedEvent::Open(UpdatedEventName, &error).has_value());
    EXPECT_FALSE(error.empty());
}

TEST_F(NamedEventTest, PostsMergeAndAWaitConsumesThemAll) {
    auto server = NamedEvent::CreateFresh(UpdatedEventName);
    ASSERT_TRUE(server.has_value());
    auto poster = NamedEvent::Open(UpdatedEventName);
    ASSERT_TRUE(poster.has_value());
    EXPECT_TRUE(poster->Post());
    EXPECT_TRUE(poster->Post());
    EXPECT_TRUE(poster->Post());
    EXPECT_TRUE(server->Wait(1000));
    // Had the three posts been counted singly, two would be left and this wait would succeed at
    // once.
    EXPECT_FALSE(server->Wait(50));
}

TEST_F(NamedEventTest, WaiterIsReleasedByAPostFromAnotherHandle) {
    auto server = NamedEvent::CreateFresh(UpdatedEventName);
    ASSERT_TRUE(server.has_value());
    // The delay makes it likely that the main thread is already waiting when the post comes. A
    // failed open is not reported here; it shows as the wait below running out.
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto e = NamedEvent::Open(UpdatedEventName);
        if (e) e->Post();
    });
    EXPECT_TRUE(server->Wait(5000));
    poster.join();
}

}  // namespace
}  // namespace bx
