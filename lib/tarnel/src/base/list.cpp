// Named doubly linked lists of caller-owned records.
#include "tarnel/list.h"

#include <cstdlib>
#include <cstring>

namespace
{

// A writable array because masterList.name is a non-const char pointer, the same member
// list_destroy frees for lists made by list_create; a string literal cannot bind to it in C++.
char masterName[] = "list_manager";
// Registry of every list made by list_create, each linked in as a node: list_t begins with the
// same two links a node has, as this initializer's first member shows. list_destroy frees a list
// only when it is found here.
list_t masterList = {{nullptr, nullptr}, nullptr, nullptr, masterName};

// Each record handed to these functions is read through this cast, so it must begin with a
// list_node_t holding its prev and next links.
list_node_t* asNode(void* p)
{
    return static_cast<list_node_t*>(p);
}

} // namespace

extern "C"
{
// Returns a zeroed list with no nodes, registered in masterList; a NULL name leaves the name NULL.
list_t* list_create(const char* name)
{
    auto* list = static_cast<list_t*>(std::calloc(1, sizeof(list_t)));
    if (list == nullptr)
    {
        return nullptr;
    }
    if (name != nullptr)
    {
        list->name = strdup(name); // NULL when out of memory: no name
    }
    // The result needs no check: with a non-NULL list the add always returns 0, so a list that was
    // allocated is always registered.
    list_node_add_tail(&masterList, list);
    return list;
}

void list_destroy(list_t** plist, void (*free_node)(void* node))
{
    if (plist == nullptr || *plist == nullptr)
    {
        return;
    }
    list_t* list = *plist;
    // With no callback the nodes are left as they are, and the caller keeps them.
    if (free_node != nullptr)
    {
        list_node_t* node = asNode(list->first);
        while (node != nullptr)
        {
            list_node_t* next = node->next; // the callback may free node
            free_node(node);
            node = next;
        }
    }
    if (list_node_detach(&masterList, list) != 0)
    {
        return; // not made by list_create
    }
    std::free(list->name);
    std::free(list);
}

// A NULL `after` puts node at the head; on an empty list `after` is ignored and node becomes both
// first and last. node's old links are overwritten, so it must not be in any list, and `after`
// must be a member of this one.
int list_node_insert_after(list_t* list, void* after, void* node)
{
    if (list == nullptr)
    {
        return -1;
    }
    list_node_t* n = asNode(node);
    if (list->first == nullptr)
    {
        n->prev = nullptr;
        n->next = nullptr;
        list->first = n;
        list->last = n;
        return 0;
    }
    if (after == nullptr)
    {
        n->prev = nullptr;
        n->next = asNode(list->first);
        n->next->prev = n;
        list->first = n;
        return 0;
    }
    list_node_t* a = asNode(after);
    n->prev = a;
    n->next = a->next;
    // Inserting after the tail moves list->last to node.
    if (a->next != nullptr)
    {
        a->next->prev = n;
    }
    else
    {
        list->last = n;
    }
    a->next = n;
    return 0;
}

// Mirror of list_node_insert_after: a NULL `before` appends at the tail, and on an empty list node
// becomes the only member whatever `before` is.
int list_node_insert_before(list_t* list, void* before, void* node)
{
    if (list == nullptr)
    {
        return -1;
    }
    list_node_t* n = asNode(node);
    if (list->last == nullptr)
    {
        n->prev = nullptr;
        n->next = nullptr;
        list->first = n;
        list->last = n;
        return 0;
    }
    if (before == nullptr)
    {
        n->next = nullptr;
        n->prev = asNode(list->last);
        n->prev->next = n;
        list->last = n;
        return 0;
    }
    list_node_t* b = asNode(before);
    n->next = b;
    n->prev = b->prev;
    // Inserting before the head moves list->first to node.
    if (b->prev != nullptr)
    {
        b->prev->next = n;
    }
    else
    {
        list->first = n;
    }
    b->prev = n;
    return 0;
}

int list_node_add_head(list_t* list, void* node)
{
    return list_node_insert_after(list, nullptr, node);
}

int list_node_add_tail(list_t* list, void* node)
{
    return list_node_insert_before(list, nullptr, node);
}

// Finds node by walking from the head, so it takes time linear in the list's length. Returns -1
// for a NULL list, 1 when node is not a member (nothing changes) and 0 after unlinking. The links
// are cleared so the node can be inserted again.
int list_node_detach(list_t* list, void* node)
{
    if (list == nullptr)
    {
        return -1;
    }
    list_node_t* n = asNode(list->first);
    while (n != nullptr && n != node)
    {
        n = n->next;
    }
    if (n == nullptr)
    {
        return 1;
    }
    if (n->prev != nullptr)
    {
        n->prev->next = n->next;
    }
    else
    {
        list->first = n->next;
    }
    if (n->next != nullptr)
    {
        n->next->prev = n->prev;
    }
    else
    {
        list->last = n->prev;
    }
    n->prev = nullptr;
    n->next = nullptr;
    return 0;
}

// A NULL node starts at the head and NULL comes back after the tail, so calling this again with
// each result, starting from NULL, visits every member in order.
void* list_node_get_next(list_t* list, void* node)
{
    if (list == nullptr)
    {
        return nullptr;
    }
    return node == nullptr ? list->first : asNode(node)->next;
}

// A NULL node starts from the tail; walking backwards ends with NULL after the head.
void* list_node_get_prev(list_t* list, void* node)
{
    if (list == nullptr)
    {
        return nullptr;
    }
    return node == nullptr ? list->last : asNode(node)->prev;
}

} // extern "C"
