// SPDX-License-Identifier: GPL-2.0
/* The compiler warns: a variable set and never used. */
#include <linux/init.h>
#include <linux/module.h>

static int __init kv8fx_init(void)
{
	int unused;

	unused = 1;
	return 0;
}

module_init(kv8fx_init);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kbuild.sh check: compiler warning");
