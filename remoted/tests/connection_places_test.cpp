/*
 * Checks which connections ConnectionPlaces admits, using a clock that the tests move by hand.
 * Admit takes a place, LoggedIn turns a waiting connection into a logged-in one, and Release gives
 * a place back. Waiting logins are limited per network and the total by the maximum passed to
 * Admit, with a share of it held for addresses that have logged in. The tests therefore build up a
 * count first and then probe the next connection.
 */
#include "remoted/connection_places.h"

#include <gtest/gtest.h>

namespace bx::remoted {
namespace {

using Clock = ConnectionPlaces::Clock;

PeerAddress Address(const std::string& text) { return PeerAddress::FromText(text).value(); }

class ConnectionPlacesTest : public ::testing::Test {
protected:
    // Declared before places, so it is initialised by the time the lambda can read it.
    Clock::time_point now{};
    ConnectionPlaces places{[this] { return now; }};
};

TEST_F(ConnectionPlacesTest, FourWaitingLoginsPerNetwork) {
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(places.Admit(Address("127.0.0." + std::to_string(i)), 32), Admission::Admitted) << i;
    EXPECT_EQ(places.Admit(Address("127.0.0.77"), 32), Admission::GroupFull) << "the same /24";
    EXPECT_EQ(places.Admit(Address("127.0.1.1"), 32), Admission::Admitted) << "another network";
    places.LoggedIn(Address("127.0.0.1"));
    EXPECT_EQ(places.Admit(Address("127.0.0.77"), 32), Admission::Admitted) << "a login frees a waiting place";
    places.Release(Address("127.0.0.2"), false);
    EXPECT_EQ(places.Admit(Address("127.0.0.2"), 32), Admission::Admitted);
    // Seven admissions less one release leave 6 connections; one of these has logged in, so 5
    // still wait.
    EXPECT_EQ(places.Connections(), 6u);
    EXPECT_EQ(places.WaitingLogins(), 5u);
}

TEST_F(ConnectionPlacesTest, FourWaitingLoginsPerIPv6Slash64) {
    for (const char* host : {"2001:db8:0:1::1", "2001:db8:0:1::2", "2001:db8:0:1:ffff::1", "2001:db8:0:1:1:2:3:4"})
        EXPECT_EQ(places.Admit(Address(host), 32), Admission::Admitted) << host;
    EXPECT_EQ(places.Admit(Address("2001:db8:0:1::99"), 32), Admission::GroupFull) << "the same /64";
    EXPECT_EQ(places.Admit(Address("2001:db8:0:2::1"), 32), Admission::Admitted) << "the next /64";
    EXPECT_EQ(places.Admit(Address("32.1.13.184"), 32), Admission::Admitted) << "IPv4 with the same leading bytes";
    places.LoggedIn(Address("2001:db8:0:1::2"));
    EXPECT_EQ(places.Admit(Address("2001:db8:0:1::99"), 32), Admission::Admitted) << "a login frees a waiting place";
    EXPECT_EQ(AdmissionText(Admission::GroupFull, Address("2001:db8:0:1::99")),
              "4 connections from its network (/64) have not logged in yet");
    EXPECT_EQ(AdmissionText(Admission::GroupFull, Address("127.0.0.77")),
              "4 connections from its network (/24) have not logged in yet");
}

TEST_F(ConnectionPlacesTest, TheLastPlacesAreKeptForLoggedInConnections) {
    const uint32_t max = 32, kept = max / ReservedShare;
    const PeerAddress admin = Address("192.0.2.1");
    ASSERT_EQ(places.Admit(admin, max), Admission::Admitted);
    places.LoggedIn(admin);
    uint32_t strangers = 0;
    // At most four hosts come from one /24, so the limit on waiting logins per network causes no
    // refusal here.
    for (int net = 0; strangers < max - kept; ++net)
        for (int host = 1; host <= 4 && strangers < max - kept; ++host, ++strangers)
            ASSERT_EQ(places.Admit(Address("10.0." + std::to_string(net) + "." + std::to_string(host)), max),
                      Admission::Admitted);
    EXPECT_EQ(places.Admit(Address("198.51.100.1"), max), Admission::KeptForLoggedIn);
    // The logged-in connection holds one of the kept places; the address that logged in may use the rest.
    for (uint32_t i = 0; i < kept - 1; ++i) EXPECT_EQ(places.Admit(admin, max), Admission::Admitted) << i;
    EXPECT_EQ(places.Admit(admin, max), Admission::Full);
    EXPECT_EQ(places.Connections(), max);
    // Frees a place, so the refusal below comes from the age of the login and not from a full
    // service. An age of exactly RecentLoginMemory already counts as past.
    places.Release(admin, false);
    now += RecentLoginMemory;
    EXPECT_EQ(places.Admit(admin, max), Admission::KeptForLoggedIn) << "its login is long past";
}

TEST_F(ConnectionPlacesTest, SmallLimitsKeepNothing) {
    // The third answer is Full and not KeptForLoggedIn, so neither of the two places was held
    // back.
    EXPECT_EQ(places.Admit(Address("127.0.0.1"), 2), Admission::Admitted);
    EXPECT_EQ(places.Admit(Address("127.0.0.1"), 2), Admission::Admitted);
    EXPECT_EQ(places.Admit(Address("127.0.0.1"), 2), Admission::Full);
}

}  // namespace
}  // namespace bx::remoted
