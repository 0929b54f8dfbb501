// The local authority's user identities in a Vorne machine whose account
// database holds root, the daemons' accounts, nobody, the console user
// (avery, 501) and one added user (blair, 502).
#include "platform/identity/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorne::identity {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

TEST(IdentityMachineTest, TheUserClassHoldsOnlyOrdinaryAccountsEachFoundAgainByItsUUID) {
  const auto users = queryLocalUsers();
  ASSERT_TRUE(users.has_value());
  ASSERT_THAT(*users, ElementsAre(Field(&UserIdentity::posixName, "avery"), Field(&UserIdentity::posixName, "blair")));
  EXPECT_EQ((*users)[0].uid, 501u);
  EXPECT_EQ((*users)[1].uid, 502u);

  for (const auto& user : *users) {
    EXPECT_EQ(user.uuid, uuidForUserID(user.uid));
    // A name-based SHA-1 UUID.
    EXPECT_EQ(user.uuid.bytes()[6] >> 4, 5);
    const auto found = userIdentityWithUUID(*UUID::parse(user.uuid.text()));
    ASSERT_TRUE(found.has_value()) << user.posixName;
    EXPECT_EQ(found->posixName, user.posixName);
  }
  EXPECT_NE((*users)[0].uuid, (*users)[1].uuid);
  // Root's and nobody's identifiers name no identity of the class.
  EXPECT_FALSE(userIdentityWithUUID(uuidForUserID(0)).has_value());
  EXPECT_FALSE(userIdentityWithUUID(uuidForUserID(65534)).has_value());
}

}  // namespace
}  // namespace vorne::identity
