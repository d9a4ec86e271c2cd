/*
 * Checks that findOrAddTag returns the existing tag for a known id, comparing both halves of the
 * id, and otherwise appends a new tag to world.tags.
 */
#include <gtest/gtest.h>

#include "state/tags.h"

namespace {

int tagCount() {
    int n = 0;
    for (Tag* t = world.tags; t; t = t->next)
        ++n;
    return n;
}

Tag* lastTag() {
    Tag* t = world.tags;
    while (t && t->next)
        t = t->next;
    return t;
}

TEST(TagList, OneTagPerIdInOrderOfFirstAppearance) {
    // The list is global and may already hold tags from elsewhere in the process, so the test
    // counts from here and not from zero.
    int before = tagCount();
    bool created = false;
    Tag* a = findOrAddTag(Digest{0x7a9, 0x1}, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(lastTag(), a);
    Tag* b = findOrAddTag(Digest{0x7a9, 0x2}, &created); // same first half only
    EXPECT_TRUE(created);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(findOrAddTag(Digest{0x7a9, 0x1}, &created), a);
    EXPECT_FALSE(created);
    EXPECT_EQ(findOrAddTag(Digest{0x7a9, 0x2}), b);
    EXPECT_EQ(tagCount(), before + 2);
    EXPECT_EQ(a->id, (Digest{0x7a9, 0x1}));
    EXPECT_EQ(b->next, nullptr);
}

} // namespace
