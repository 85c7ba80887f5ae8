#include "platform/common/unique_resource.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/handles.h"

namespace {

// Traits with a member, as the toolkit's are: each owner gives its values back to the list that
// it was made with, so a move that lost the traits would show in the wrong list.
struct Recorded {
    using Value = int;
    std::vector<int>* freed = nullptr;
    static int Invalid() { return 0; }
    void Free(int value) const { freed->push_back(value); }
};
using Owner = platform::UniqueResource<Recorded>;

TEST(UniqueResource, FreesEachValueOnceWhereverItIsMoved) {
    std::vector<int> freed;
    {
        Owner first(7, Recorded{&freed});
        Owner second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), 7);
        Owner third;
        third = std::move(second);
        EXPECT_TRUE(third);
        Owner& same = third;
        third = std::move(same);  // itself: nothing changes hands, nothing is freed
        EXPECT_EQ(third.get(), 7);
        EXPECT_TRUE(freed.empty());
    }
    EXPECT_EQ(freed, std::vector<int>({7}));
}

TEST(UniqueResource, ResetFreesTheOldValueAndReleaseFreesNone) {
    std::vector<int> freed;
    Owner owner(1, Recorded{&freed});
    owner.reset(2);
    EXPECT_EQ(freed, std::vector<int>({1}));
    EXPECT_EQ(owner.release(), 2);
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_EQ(freed, std::vector<int>({1}));  // released: no longer the owner's to free
}

TEST(UniqueResource, AnOwnerThatIsAssignedFreesWhatItHeldWithItsOwnTraits) {
    std::vector<int> mine, theirs;
    Owner owner(1, Recorded{&mine});
    owner = Owner(2, Recorded{&theirs});
    EXPECT_EQ(mine, std::vector<int>({1}));
    owner.reset();
    EXPECT_EQ(theirs, std::vector<int>({2}));  // the traits came along with the value
}

TEST(UniqueResource, AHandleOwnerHoldsNeitherNoHandleNorTheInvalidValue) {
    struct Case {
        platform::Handle handle;
        bool valid;
    } const cases[] = {
        {platform::NullHandle, false},
        {platform::InvalidHandleValue, false},  // also the current process's pseudo handle
        {4, true},
    };
    for (const Case& c : cases) {
        platform::UniqueHandle owner(c.handle);
        EXPECT_EQ(owner.valid(), c.valid) << c.handle;
        owner.release();  // none of them is open here
    }
}

}  // namespace
