// SPDX-License-Identifier: GPL-2.0
/* Builds without a word from the compiler, sparse or modpost. */
#include <linux/init.h>
#include <linux/module.h>

static int __init kv8fx_init(void)
{
	return 0;
}

static void __exit kv8fx_exit(void)
{
}

module_init(kv8fx_init);
module_exit(kv8fx_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kbuild.sh check: clean");
