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

typedef struct
{
    list_node_t link;
    int value;
} item_t;

int main(void)
{
    list_t* list = list_create("c header");
    item_t a = {{NULL, NULL}, 1};
    if (list == NULL || list_node_add_tail(list, &a) != 0 ||
        list_node_get_next(list, NULL) != &a)
    {
        fprintf(stderr, "list functions failed from C\n");
        return 1;
    }
    list_destroy(&list, NULL);
    if (timer_v2_state_get(NULL) != 0 || file_sem_take(NULL, 1) != 0)
    {
        fprintf(stderr, "base functions failed from C\n");
        return 1;
    }
    return 0;
}
