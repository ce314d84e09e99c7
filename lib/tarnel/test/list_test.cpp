/*
 * Tests an intrusive doubly linked list whose nodes are Item records with their link first. A
 * fixture makes a named list and five items valued 0 to 4. Each test links items with the add,
 * insert and detach calls, then reads the order back through values(), which also checks every
 * back link and the list's last pointer. Calls return 0 when done, 1 for a node not in the list
 * and -1 for a null list. The destroy tests record which nodes the callback gets, and in what
 * order.
 */
#include "tarnel/list.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{

// Link must stay the first member, because the tests cast node pointers from the list straight to
// Item and compare list->last with Item addresses.
struct Item
{
    list_node_t link;
    int value;
};

class ListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        list = list_create("test list");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < 5; ++i)
        {
            items[i].value = i;
        }
    }
    void TearDown() override
    {
        // No callback is passed, because the items belong to the fixture.
        list_destroy(&list, nullptr);
    }

    // Values from first to last, checking the back links on the way.
    std::vector<int> values()
    {
        std::vector<int> out;
        Item* prev = nullptr;
        // A null node asks for the first node, and the walk ends when get_next returns null after
        // the last.
        for (auto* n = static_cast<Item*>(list_node_get_next(list, nullptr));
             n != nullptr; n = static_cast<Item*>(list_node_get_next(list, n)))
        {
            EXPECT_EQ(reinterpret_cast<Item*>(n->link.prev), prev);
            out.push_back(n->value);
            prev = n;
        }
        // After the walk, prev is the last node visited, or null for an empty list, so an empty
        // list must also have no last.
        EXPECT_EQ(list->last, prev);
        return out;
    }
    std::vector<int> valuesBackwards()
    {
        std::vector<int> out;
        // A null node asks get_prev for the last node, so this walks from last to first.
        for (auto* n = static_cast<Item*>(list_node_get_prev(list, nullptr));
             n != nullptr; n = static_cast<Item*>(list_node_get_prev(list, n)))
        {
            out.push_back(n->value);
        }
        return out;
    }

    list_t* list = nullptr;
    Item items[5]{};
};

TEST_F(ListTest, createKeepsPrivateNameCopy)
{
    char name[] = "mutable";
    list_t* other = list_create(name);
    ASSERT_NE(other, nullptr);
    // Changing the caller's buffer after create must not reach the list, so create must keep its
    // own copy of the name.
    name[0] = 'X';
    EXPECT_STREQ(other->name, "mutable");
    EXPECT_EQ(other->first, nullptr);
    EXPECT_EQ(other->last, nullptr);
    list_destroy(&other, nullptr);

    list_t* unnamed = list_create(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->name, nullptr);
    list_destroy(&unnamed, nullptr);
}

TEST_F(ListTest, insertIntoEmptyListIgnoresAnchor)
{
    // Whatever anchor is given, the only node is first and last.
    EXPECT_EQ(list_node_insert_after(list, &items[3], &items[0]), 0);
    EXPECT_EQ(list->first, &items[0]);
    EXPECT_EQ(list->last, &items[0]);
    EXPECT_EQ(items[0].link.prev, nullptr);
    EXPECT_EQ(items[0].link.next, nullptr);

    // Emptying the list again makes the second insert, now through insert_before, also meet an
    // empty list.
    ASSERT_EQ(list_node_detach(list, &items[0]), 0);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list_node_insert_before(list, &items[3], &items[1]), 0);
    EXPECT_EQ(values(), (std::vector<int>{1}));
}

TEST_F(ListTest, insertPositions)
{
    // Trace: tail 1 gives [1], head 0 gives [0,1], and tail 3 gives [0,1,3].
    list_node_add_tail(list, &items[1]);
    list_node_add_head(list, &items[0]);
    list_node_add_tail(list, &items[3]);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 3}));

    // Behind the last node: becomes the last.
    list_node_insert_after(list, &items[3], &items[4]);
    EXPECT_EQ(list->last, &items[4]);
    // In front of the first node: becomes the first.
    list_node_detach(list, &items[0]);
    list_node_insert_before(list, &items[1], &items[0]);
    EXPECT_EQ(list->first, &items[0]);
    // In the middle, from both sides.
    list_node_insert_after(list, &items[1], &items[2]);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 2, 3, 4}));
    list_node_detach(list, &items[2]);
    list_node_insert_before(list, &items[3], &items[2]);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(valuesBackwards(), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST_F(ListTest, detach)
{
    for (auto& item : items)
    {
        list_node_add_tail(list, &item);
    }
    EXPECT_EQ(list_node_detach(list, &items[0]), 0); // first
    EXPECT_EQ(list_node_detach(list, &items[4]), 0); // last
    EXPECT_EQ(list_node_detach(list, &items[2]), 0); // middle
    // A detached node has both links cleared.
    EXPECT_EQ(items[2].link.prev, nullptr);
    EXPECT_EQ(items[2].link.next, nullptr);
    EXPECT_EQ(values(), (std::vector<int>{1, 3}));

    // A node that is not in the list changes nothing.
    Item stranger{};
    EXPECT_EQ(list_node_detach(list, &stranger), 1);
    // items[2] was detached above, so a second detach no longer finds it and returns 1, as for the
    // stranger.
    EXPECT_EQ(list_node_detach(list, &items[2]), 1);
    EXPECT_EQ(values(), (std::vector<int>{1, 3}));

    list_node_detach(list, &items[1]);
    list_node_detach(list, &items[3]);
    EXPECT_EQ(list_node_detach(list, &items[1]), 1); // empty list
}

TEST_F(ListTest, nullListIsRefused)
{
    EXPECT_EQ(list_node_insert_after(nullptr, nullptr, &items[0]), -1);
    EXPECT_EQ(list_node_insert_before(nullptr, nullptr, &items[0]), -1);
    EXPECT_EQ(list_node_add_head(nullptr, &items[0]), -1);
    EXPECT_EQ(list_node_add_tail(nullptr, &items[0]), -1);
    EXPECT_EQ(list_node_detach(nullptr, &items[0]), -1);
    EXPECT_EQ(list_node_get_next(nullptr, nullptr), nullptr);
    EXPECT_EQ(list_node_get_prev(nullptr, nullptr), nullptr);
    list_destroy(nullptr, nullptr);
    list_t* none = nullptr;
    list_destroy(&none, nullptr);
}

TEST_F(ListTest, getPrevOfNullIsLast)
{
    EXPECT_EQ(list_node_get_prev(list, nullptr), nullptr);
    list_node_add_tail(list, &items[0]);
    list_node_add_tail(list, &items[1]);
    EXPECT_EQ(list_node_get_prev(list, nullptr), &items[1]);
    // Neither end has an outward neighbour: get_prev of the first and get_next of the last both
    // give null.
    EXPECT_EQ(list_node_get_prev(list, &items[0]), nullptr);
    EXPECT_EQ(list_node_get_next(list, &items[1]), nullptr);
}

// Both destroy tests share this vector, so each one clears it before destroying.
std::vector<Item*> freed;
void recordFree(void* node)
{
    ASSERT_NE(node, nullptr);
    auto* item = static_cast<Item*>(node);
    freed.push_back(item);
    // The callback may destroy the node's links.
    item->link.next = nullptr;
    item->link.prev = nullptr;
}

TEST(ListDestroyTest, callbackSeesEveryNodeFirstToLast)
{
    Item nodes[3]{};
    list_t* list = list_create("destroy");
    ASSERT_NE(list, nullptr);
    for (auto& n : nodes)
    {
        list_node_add_tail(list, &n);
    }
    freed.clear();
    list_destroy(&list, recordFree);
    // All three nodes must be recorded even though recordFree clears each node's links. So destroy
    // must read a node's next before it calls the callback on that node.
    EXPECT_EQ(freed, (std::vector<Item*>{&nodes[0], &nodes[1], &nodes[2]}));
}

TEST(ListDestroyTest, listNotMadeByCreateIsLeftAlone)
{
    Item node{};
    // A zero-initialised record on the stack, not made by list_create, serves as an empty list.
    list_t own{};
    list_t* plist = &own;
    list_node_add_tail(&own, &node);
    freed.clear();
    list_destroy(&plist, recordFree); // must not free a stack record
    EXPECT_EQ(freed, (std::vector<Item*>{&node}));
    // The handle must still point at the stack record after destroy.
    EXPECT_EQ(plist, &own);
}

} // namespace
