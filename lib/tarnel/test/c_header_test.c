/* Every public header of libtarnel compiles as C. */
#include <tarnel/security.h>

int tarnel_c_header_test_anchor(void);
int tarnel_c_header_test_anchor(void)
{
    return 0;
}
