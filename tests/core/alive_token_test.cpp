/*
 * Checks that a watch expires when its token is destroyed or explicitly ended.
 */
#include "common/alive.hpp"

#include <gtest/gtest.h>

#include <optional>

using gleam::AliveToken;

TEST(AliveToken, WatchesExpireWithTheOwner)
{
    std::optional<AliveToken> owner(std::in_place);
    auto const watch = owner->watch();
    EXPECT_FALSE(watch.expired());
    owner.reset();
    EXPECT_TRUE(watch.expired());
    // A watch that never had an owner counts as expired.
    EXPECT_TRUE(AliveToken::Watch().expired());
}

TEST(AliveToken, EndExpiresWatchesBeforeTheOwnerGoes)
{
    AliveToken owner;
    auto const before = owner.watch();
    EXPECT_FALSE(owner.ended());
    owner.end();
    EXPECT_TRUE(owner.ended());
    EXPECT_TRUE(before.expired());
    // Ending is final: a watch taken afterwards starts out expired.
    EXPECT_TRUE(owner.watch().expired());
}
