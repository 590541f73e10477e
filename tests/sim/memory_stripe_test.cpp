// The simulated memory cards and stripe head, driven through libusb alone.
#include "host.h"

namespace {

using host::Bytes;
using host::SimTest;
using sim::Report;

TEST_F(SimTest, MemoryCardsSitInTheirSlotsAndAreMuteToCpuCommands) {
    ASSERT_NE(sim::memoryCard(sim::kSlot4442), nullptr);
    ASSERT_NE(sim::memoryCard(sim::kSlot4428), nullptr);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4442)->type(), sim::MemoryType::Card4442);
    EXPECT_EQ(powerOn(sim::kSlot4442)[2], sim::kStatusCardMute);
    EXPECT_EQ(powerOn(sim::kSlot4428)[2], sim::kStatusCardMute);
    EXPECT_EQ(shortData(powerOn(sim::kSlotUser)), sim::testcard::defaultAtr());
}

TEST_F(SimTest, MemoryCommandsFindTheCardWhereverItIs) {
    ASSERT_TRUE(sim::removeCard(sim::kSlot4442));
    send({0x02, 0x08, 0x00, 0x01, 0x00, 0x50, 0x59});  // 4442 power on
    EXPECT_EQ(read()[2], sim::kStatusNoCard);
    ASSERT_TRUE(sim::insertMemoryCard(0x90, sim::MemoryType::Card4442));
    send({0x02, 0x08, 0x00, 0x01, 0x00, 0x50, 0x59});  // 4442 power on
    const Report r = read();
    EXPECT_EQ(r[2], sim::kStatusOk);
    EXPECT_EQ(shortData(r), (Bytes{0xA2, 0x13, 0x10, 0x91}));
    EXPECT_TRUE(sim::memoryCard(0x90)->powered());
    EXPECT_FALSE(sim::insertMemoryCard(0x11, sim::MemoryType::Card4428));
}

TEST_F(SimTest, ProtectionFreezesWhatTheBytesHold) {
    sim::MemoryCard card(sim::MemoryType::Card4442);
    card.memoryPowerOn();
    EXPECT_EQ(card.protect(0, {0x00}), sim::kStatusPinRequired);
    ASSERT_EQ(card.verify({0xFF, 0xFF, 0xFF}), sim::kStatusOk);
    EXPECT_EQ(card.protect(0, {0x01}), sim::kStatusProtectMismatch);
    EXPECT_EQ(card.protect(31, {31, 32}), sim::kStatusBadAddress);
    ASSERT_EQ(card.protect(31, {31}), sim::kStatusOk);
    EXPECT_EQ(card.protectionBits(), 0x80000000u);
    EXPECT_EQ(card.write(30, {0, 0}), sim::kStatusProtected);
    EXPECT_EQ(card.memory()[30], 30) << "a refused write changes nothing";
    EXPECT_EQ(card.write(32, {0xEE}), sim::kStatusOk) << "byte 32 has no protection bit";
    card.powerOff();
    EXPECT_FALSE(card.pinPresented());
}

TEST_F(SimTest, SwipeIsPolledReportByReport) {
    // Start: nothing queued, so "waiting"; bare GET_REPORTs keep saying so.
    send({0x02, 0x08, 0x00, 0x02, 0x00, 0x30, 0x02, 0x05, 0x3D});  // start, track 2, 5 s
    EXPECT_EQ(read()[2], sim::kStatusBusy);
    EXPECT_EQ(read()[2], sim::kStatusBusy);
    EXPECT_TRUE(sim::swipeWaiting());
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(sim::queueSwipe(data));
    const Report first = read();
    EXPECT_EQ(first[0], 0x82);
    EXPECT_EQ(first[2], 0x00);
    EXPECT_EQ(first[3] | first[4] << 8, 40);
    const Report second = read();
    EXPECT_EQ(Bytes(second.begin() + 1, second.begin() + 14), Bytes(data.begin() + 27, data.end()));
    EXPECT_FALSE(sim::swipeWaiting());
    EXPECT_EQ(read(), Report{}) << "nothing more once the swipe is read";

    // Ending the wait stops the "waiting" answers.
    send({0x02, 0x08, 0x00, 0x02, 0x00, 0x30, 0x02, 0x05, 0x3D});  // start, track 2, 5 s
    EXPECT_EQ(read()[2], sim::kStatusBusy);
    send({0x02, 0x08, 0x00, 0x02, 0x00, 0xB3, 0x02, 0xBB});  // end of wait
    EXPECT_EQ(read()[2], sim::kStatusOk);
    EXPECT_EQ(read(), Report{});
}

}  // namespace
