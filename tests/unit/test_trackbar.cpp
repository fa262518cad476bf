#include "app/TrackBar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {

namespace {

// A slider that records the position seen by each change and each move of its native control.
struct RecordingSlider {
    RecordingSlider() {
        slider.OnChange = [this](TTrackBar& s) { changes.push_back(s.Position()); };
        slider.OnPositionShown = [this](int p) { shown.push_back(p); };
    }
    TTrackBar slider;
    std::vector<int> changes;
    std::vector<int> shown;
};

}  // namespace

TEST(TrackBar, ProgramSetClampsAndFiresOnlyOnChange) {
    struct Case {
        int start;
        int set;
        int position;
        bool fires;
    };
    const Case cases[] = {
        {0, 7, 5, true},   {5, 7, 5, false},  {0, -9, -5, true}, {-5, -9, -5, false},
        {0, 0, 0, false},  {2, 2, 2, false},  {0, -3, -3, true}, {3, 5, 5, true},
    };
    for (const auto& c : cases) {
        RecordingSlider r;
        r.slider.SetPosition(c.start);
        r.changes.clear();
        r.shown.clear();
        r.slider.SetPosition(c.set);
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " set " << c.set);
        EXPECT_EQ(r.slider.Position(), c.position);
        EXPECT_EQ(r.changes, c.fires ? std::vector<int>{c.position} : std::vector<int>{});
        EXPECT_EQ(r.shown, c.fires ? std::vector<int>{c.position} : std::vector<int>{});
    }
}

TEST(TrackBar, ChangeSeesTheNewPositionAndNativeControlMovesFirst) {
    TTrackBar slider;
    std::vector<std::string> order;
    slider.OnPositionShown = [&](int p) { order.push_back("shown " + std::to_string(p)); };
    slider.OnChange = [&](TTrackBar& s) { order.push_back("change " + std::to_string(s.Position())); };
    slider.SetPosition(-2);
    EXPECT_EQ(order, (std::vector<std::string>{"shown -2", "change -2"}));
}

TEST(TrackBar, UserScrollFiresOnEveryNotification) {
    RecordingSlider r;
    // A drag from the middle to the top, ending with the notification that repeats the position.
    for (int p : {-1, -2, -3, -4, -5, -5}) r.slider.UserScroll(p);
    EXPECT_EQ(r.changes, (std::vector<int>{-1, -2, -3, -4, -5, -5}));
    EXPECT_TRUE(r.shown.empty());  // the native control is where the position came from
}

TEST(TrackBar, DisabledTakesNoUserInputButMovesFromTheProgram) {
    RecordingSlider r;
    r.slider.SetEnabled(false);
    r.slider.UserScroll(3);
    EXPECT_EQ(r.slider.Position(), 0);
    EXPECT_TRUE(r.changes.empty());
    r.slider.SetPosition(4);
    EXPECT_EQ(r.slider.Position(), 4);
    EXPECT_EQ(r.changes, std::vector<int>{4});
}

}  // namespace orv
