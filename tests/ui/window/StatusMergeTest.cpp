// Friends' statuses merged per friend while their queued call waits.

#include "ui/window/StatusMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of the bridge: a status put (and, when it made a slot, its call
// queued), a queued call run, or another report queued.
struct Step {
    enum Kind { Put, Run, Close } kind;
    std::string key;
    std::string status;  // put: the status; run: what the call must show
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t calls;  // queued in all
};

TEST(StatusMerge, AFriendsCallShowsTheNewestStatusAndOtherReportsKeepTheirPlace) {
    const std::vector<Case> cases = {
        {"one status", {{Step::Put, "a", "online"}, {Step::Run, "a", "online"}}, 1},
        {"a flood of one friend is one call",
         {{Step::Put, "a", "online"}, {Step::Put, "a", "x"}, {Step::Put, "a", "online"}, {Step::Put, "a", "last"},
          {Step::Run, "a", "last"}},
         1},
        {"friends do not share a call",
         {{Step::Put, "a", "1"}, {Step::Put, "b", "2"}, {Step::Put, "a", "3"}, {Step::Run, "a", "3"},
          {Step::Run, "b", "2"}},
         2},
        {"after the call ran, a status gets a call of its own",
         {{Step::Put, "a", "1"}, {Step::Run, "a", "1"}, {Step::Put, "a", "2"}, {Step::Run, "a", "2"}},
         2},
        {"a report between two statuses keeps them apart",
         {{Step::Put, "a", "1"}, {Step::Close, "", ""}, {Step::Put, "a", "2"}, {Step::Put, "a", "3"},
          {Step::Run, "a", "1"}, {Step::Run, "a", "3"}},
         2},
        {"an empty status is a status", {{Step::Put, "a", "1"}, {Step::Put, "a", ""}, {Step::Run, "a", ""}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusMerge merge;
        std::vector<std::pair<std::string, StatusMerge::SlotPtr>> queued;  // in queue order
        std::size_t calls = 0;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Put:
                if (StatusMerge::SlotPtr slot = merge.put(step.key, step.status)) {
                    queued.emplace_back(step.key, slot);
                    ++calls;
                }
                break;
            case Step::Run: {
                ASSERT_FALSE(queued.empty());
                auto [key, slot] = queued.front();
                queued.erase(queued.begin());
                EXPECT_EQ(key, step.key) << "calls run in the order queued";
                EXPECT_EQ(merge.take(key, slot), step.status);
                break;
            }
            case Step::Close:
                merge.close();
                break;
            }
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(queued.empty());
        EXPECT_EQ(merge.openSlots(), 0u) << "every call ran";
    }
}

}  // namespace
