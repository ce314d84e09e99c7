/* Named doubly linked lists of caller-owned records.
 *
 * A record kept in a list begins with the two link words of list_node_t;
 * the rest belongs to the caller. The list functions never allocate or
 * free nodes: they only link and unlink them. Every list made by
 * list_create is itself a node of the library's master list
 * "list_manager". Nothing here locks: use a list from one thread at a time.
 *
 * Iteration:
 *     for (node_t* n = list_node_get_next(list, NULL); n != NULL;
 *          n = list_node_get_next(list, n)) { ... }
 */
#ifndef TARNEL_LIST_H
#define TARNEL_LIST_H

#include "tarnel/export.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* The two link words that open every record kept in a list. */
typedef struct list_node
{
    struct list_node* prev; /* NULL for the first node */
    struct list_node* next; /* NULL for the last node */
} list_node_t;

typedef struct list
{
    list_node_t link; /* the list's own links in the master list */
    void* first;      /* NULL when empty */
    void* last;       /* NULL when empty */
    char* name;       /* private copy, or NULL */
} list_t;

/* A new empty list appended to the master list; NULL when out of memory. */
TARNEL_API list_t* list_create(const char* name);

/* Calls free_node (when given) for every node from first to last, then
 * removes the list from the master list and frees it. A list that was not
 * made by list_create is left alone. *plist is not changed and must not be
 * used afterwards. */
TARNEL_API void list_destroy(list_t** plist, void (*free_node)(void* node));

/* Links node behind `after` (at the head when after is NULL).
 * 0, or -1 when list is NULL. */
TARNEL_API int list_node_insert_after(list_t* list, void* after, void* node);
/* Links node in front of `before` (at the tail when before is NULL).
 * 0, or -1 when list is NULL. */
TARNEL_API int list_node_insert_before(list_t* list, void* before, void* node);
TARNEL_API int list_node_add_head(list_t* list, void* node);
TARNEL_API int list_node_add_tail(list_t* list, void* node);

/* Unlinks node: 0 done, 1 node not in the list, -1 list is NULL. */
TARNEL_API int list_node_detach(list_t* list, void* node);

/* The node after `node` (the first when node is NULL); NULL at the end. */
TARNEL_API void* list_node_get_next(list_t* list, void* node);
/* The node before `node` (the last when node is NULL); NULL at the start.
 */
TARNEL_API void* list_node_get_prev(list_t* list, void* node);

#ifdef __cplusplus
}
#endif

#endif
