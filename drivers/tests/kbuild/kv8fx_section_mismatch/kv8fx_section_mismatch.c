// SPDX-License-Identifier: GPL-2.0
/*
 * Compiles cleanly; only modpost warns: code that stays after init calls
 * code that is thrown away after it.
 */
#include <linux/init.h>
#include <linux/module.h>

static noinline int __init kv8fx_setup(void)
{
	return 0;
}

int kv8fx_later(void);
int kv8fx_later(void)
{
	return kv8fx_setup();
}
EXPORT_SYMBOL_GPL(kv8fx_later);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kbuild.sh check: modpost warning");
