/*
 * Keeps the world's tags in a linked list searched from its head, so cells with equal IDs share
 * one Tag by pointer.
 */
#include "state/tags.h"

#include <new>

#include "world/terminate.h"

Tag* findOrAddTag(const Digest& id, bool* created) {
    Tag** link = &world.tags;
    for (; *link; link = &(*link)->next) {
        if ((*link)->id == id) {
            if (created) *created = false;
            return *link;
        }
    }
    Tag* tag = new (std::nothrow) Tag;
    if (!tag) terminate(EXIT_MEMORY);
    tag->id = id;
    *link = tag;
    if (created) *created = true;
    return tag;
}

void freeTags() {
    while (Tag* t = world.tags) {
        world.tags = t->next;
        delete t;
    }
    // Cleared too, so that it cannot point to a deleted tag.
    world.loadTag = nullptr;
}
