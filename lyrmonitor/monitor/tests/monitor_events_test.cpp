/*
 * Checks the event messages without a running monitor. One test writes a scan result to XML and
 * parses it back, so both the text and the values a receiver reads are covered; the other looks at
 * the events that carry no values and at the error text.
 */
#include <gtest/gtest.h>

#include "monitor/monitor_events.h"

namespace {

// The time is passed in, so the expected timet is fixed. Two viruses and three empty lists cover
// both kinds of array.
TEST(MonitorEvents, ScanDoneCarriesItsNineMembersInNameOrder) {
    ScanResult result;
    result.status = 1;
    result.viruses = {"Lyr.Test.EICAR", "Lyr.Test.Two"};
    FileRequest request{1000, 4242, 7, 0};
    Response message = MonitorEvents::scanDone("/home/u/eicar.com", request, result, 1765000000);
    EXPECT_TRUE(message.isEvent());
    EXPECT_EQ(message.name, "monitor_scan_done");
    EXPECT_EQ(message.error, "");
    std::string xml;
    message.toXml(xml);
    const char* order[] = {"cured_lst", "file", "pid", "res", "susp_lst", "t", "uid", "virus_lst", "warn_lst"};
    size_t at = 0;
    for (const char* member : order) {
        // Each search starts at the previous hit, so a member out of name order is not found and
        // the test stops there.
        size_t found = xml.find(std::string("<item name=\"") + member + "\">", at);
        ASSERT_NE(found, std::string::npos) << member << " in " << xml;
        at = found;
    }
    EXPECT_NE(xml.find("<timet value=\"1765000000\"/>"), std::string::npos) << "a long is a timet";
    // Parsing the XML again shows that the number types and the nested arrays survive the trip.
    Response back(xml);
    ASSERT_EQ(back.values.size(), 1u);
    const ipc::Struct& members = back.values[0].as<ipc::Struct>();
    EXPECT_EQ(members.size(), 9u);
    EXPECT_EQ(members.at("uid").as<int>(), 1000);
    EXPECT_EQ(members.at("pid").as<int>(), 4242);
    EXPECT_EQ(members.at("res").as<int>(), 1);
    EXPECT_EQ(members.at("t").as<long>(), 1765000000L);
    EXPECT_EQ(members.at("file").as<std::string>(), "/home/u/eicar.com");
    const ipc::Array& viruses = members.at("virus_lst").as<ipc::Array>();
    ASSERT_EQ(viruses.size(), 2u);
    EXPECT_EQ(viruses[1].as<std::string>(), "Lyr.Test.Two");
    // at() throws for a missing member, so an empty list must be sent as an empty array, not left
    // out.
    for (const char* empty : {"susp_lst", "warn_lst", "cured_lst"})
        EXPECT_TRUE(members.at(empty).as<ipc::Array>().empty()) << empty;
}

TEST(MonitorEvents, PlainEventsAndTheErrorText) {
    for (const char* name : {"monitor_start", "monitor_wrk", "monitor_stop", "monitor_connect"}) {
        Response message = MonitorEvents::event(name);
        EXPECT_TRUE(message.isEvent());
        EXPECT_EQ(message.name, name);
        EXPECT_TRUE(message.values.empty());
    }
    Response error = MonitorEvents::error("File scan error: x");
    EXPECT_EQ(error.name, "monitor_error");
    ASSERT_EQ(error.values.size(), 1u);
    EXPECT_EQ(error.values[0].as<std::string>(), "File scan error: x");
}

}  // namespace
