/* Every public header of libtarnel compiles as C and links from C. */
#include "tarnel/alarm_text.h"
#include "tarnel/base_func.h"
#include "tarnel/configuration_file.h"
#include "tarnel/dbus_service.h"
#include "tarnel/gpio.h"
#include "tarnel/hwinfo_db_function.h"
#include "tarnel/i2c.h"
#include "tarnel/idl_db_function.h"
#include "tarnel/ipmi.h"
#include "tarnel/list.h"
#include "tarnel/security.h"
#include "tarnel/sel_db_function.h"
#include "tarnel/smbus.h"

#include <stdio.h>

/* A list node followed by a payload. The list is given &a and must hand back that same pointer. */
typedef struct
{
    list_node_t link;
    int value;
} item_t;

/* The functions the later tools and daemons take from the library, with
 * exactly the types they call them with: a changed signature stops this file
 * from compiling. */
struct used_api
{
    list_t* (*list_create)(const char*);
    int (*list_node_add_tail)(list_t*, void*);
    void* (*list_node_get_next)(list_t*, void*);
    /* These fields also check that the sd-bus and sd-event types the library headers use are
       visible from C. */
    int (*dbus_interface_register)(const char*, const char*,
                                   const sd_bus_vtable*);
    int (*dbus_services_init)(sd_event*, sd_bus*, const char*);
    timer_v2_t* (*timer_v2_create)(sd_event*, const char*, void (*)(void*), int,
                                   uint64_t, void*);
    int (*timer_v2_start)(timer_v2_t*, uint64_t);
    int (*smbus_open)(int, int, int, unsigned);
    int (*smbus_close)(int);
    int (*smbus_write_byte_data)(int, uint8_t, uint8_t);
    int (*smbus_read_byte_data)(int, uint8_t, uint8_t*);
    int (*smbus_write_block_data)(int, uint8_t, const uint8_t*, uint8_t);
    int (*smbus_read_block_data)(int, uint8_t, uint8_t*, uint8_t*);
    int (*i2c_write_read_buffer)(int, uint16_t, uint8_t, uint8_t*, uint16_t);
    int (*i2c_write_read)(int, uint16_t, uint8_t, uint8_t*);
    int (*i2c_write_buffer)(int, uint16_t, const uint8_t*, uint16_t);
    int (*gpio_set_direction_unified)(int, int, int);
    int (*gpio_get_level_unified)(int, int*);
};

/* Positional initialisers: each function must sit in the same order as its field above. Taking
   every address also makes the test link against each of these functions. */
static const struct used_api used_api = {
    list_create,
    list_node_add_tail,
    list_node_get_next,
    dbus_interface_register,
    dbus_services_init,
    timer_v2_create,
    timer_v2_start,
    smbus_open,
    smbus_close,
    smbus_write_byte_data,
    smbus_read_byte_data,
    smbus_write_block_data,
    smbus_read_block_data,
    i2c_write_read_buffer,
    i2c_write_read,
    i2c_write_buffer,
    gpio_set_direction_unified,
    gpio_get_level_unified,
};

/* Runs a few of the library's calls from C, printing to stderr and returning 1 at the first
   failure. */
int main(void)
{
    /* Outside every chip (none is simulated here): -1. */
    if (used_api.gpio_get_level_unified(-1, NULL) != -1 ||
        used_api.list_node_get_next(NULL, NULL) != NULL)
    {
        fprintf(stderr, "used functions failed from C\n");
        return 1;
    }
    list_t* list = list_create("c header");
    /* The node links start as NULL before list_node_add_tail links the item. */
    item_t a = {{NULL, NULL}, 1};
    if (list == NULL || list_node_add_tail(list, &a) != 0 ||
        list_node_get_next(list, NULL) != &a)
    {
        fprintf(stderr, "list functions failed from C\n");
        return 1;
    }
    list_destroy(&list, NULL);
    /* The same null-argument results as base_func_test: timer state 0, and file_sem_take with a
       null path and 1 gives 0. */
    if (timer_v2_state_get(NULL) != 0 || file_sem_take(NULL, 1) != 0)
    {
        fprintf(stderr, "base functions failed from C\n");
        return 1;
    }
    return 0;
}
