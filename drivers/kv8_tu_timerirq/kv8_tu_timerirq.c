// SPDX-License-Identifier: GPL-2.0
/*
 * "/dev/tu_timerirq": counts the timing unit's 1 kHz tick messages and
 * wakes a poller for priority data every so many ticks. A watchdog complains
 * when the ticks stop.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/mailbox_client.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "kv8/kv8_compat.h"
#include "kv8/kv8_mbox.h"
#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"

// Each message on the mailbox channel adds to a shared tick count, wakes sleeping pollers and
// pushes a 100 ms watchdog further out. Poll compares the count with a threshold to decide on
// priority readiness, and a read takes the count and restarts it at zero. The count belongs to the
// device, so a read through one open file clears it for the others too, while the formatted text
// is kept per open file. Probe sets up everything the receive callback touches before it requests
// the channel, and teardown silences channel and timer before the rest goes.
static unsigned int dfl_tick_wakeup_count = 10;
module_param(dfl_tick_wakeup_count, uint, 0);
MODULE_PARM_DESC(dfl_tick_wakeup_count, "Default tick count for wakeups while polling");

#define KV8_TIMERIRQ_NAME "tu_timerirq"
#define KV8_TIMERIRQ_CHANNEL "tick_1khz"

struct kv8_tu_timerirq {
	struct device *dev;
	struct class *class;
	dev_t devt;
	struct cdev cdev;
	struct device *chardev;
	struct timer_list wdg;
	struct mbox_client cl;
	struct mbox_chan *ch;
	wait_queue_head_t wq;
	spinlock_t lock;	/* the tick count */
	u32 ticks;
	// Read and written outside the lock with READ_ONCE and WRITE_ONCE; a poll may use the old or
	// the new value.
	u32 threshold;
};

struct kv8_timerirq_file {
	struct kv8_tu_timerirq *info;
	// Snapshot of one count, kept here so that a reader with a small buffer gets the rest of the
	// same number on its next call.
	char text[11];
	u32 len;
};

/* 100 ms whatever the tick rate. */
static unsigned long kv8_timerirq_wdg_period(void)
{
	// With HZ=250 this is 25 jiffies; at 1 kHz about 100 ticks in a row must be missing before the
	// watchdog fires.
	return msecs_to_jiffies(100);
}

static void tu_timerirq_mbox_rx(struct mbox_client *cl, void *msg)
{
	struct kv8_tu_timerirq *info = container_of(cl, struct kv8_tu_timerirq, cl);
	unsigned long flags;

	// The callback can run in interrupt context, so process-context users of the lock must disable
	// interrupts as well, or a tick on the same CPU would spin on it forever.
	spin_lock_irqsave(&info->lock, flags);
	info->ticks = kv8_tick_add(info->ticks);
	spin_unlock_irqrestore(&info->lock, flags);
	// Wakes on every tick, whatever the threshold; the poll method decides again and the poller
	// sleeps on if the count is too low.
	wake_up_interruptible(&info->wq);
	mod_timer(&info->wdg, jiffies + kv8_timerirq_wdg_period());
}

// The test bed recognises this message by the function's name, which the rate limit receives as a
// string; renaming it here alone would leave "wdg_log" empty.
static void tu_timerirq_wdg_timer_cb(struct timer_list *t)
{
	struct kv8_tu_timerirq *info = from_timer(info, t, wdg);

	dev_err_ratelimited(info->dev, "No periodic interrupt\n");
	// Re-arming keeps the complaint coming while the ticks stay away, up to ten times a second
	// before the rate limit.
	mod_timer(&info->wdg, jiffies + kv8_timerirq_wdg_period());
}

static int tu_timerirq_open(struct inode *inode, struct file *file)
{
	struct kv8_timerirq_file *f = kzalloc(sizeof(*f), GFP_KERNEL);

	if (!f)
		return -ENOMEM;
	f->info = container_of(inode->i_cdev, struct kv8_tu_timerirq, cdev);
	file->private_data = f;
	return 0;
}

static int tu_timerirq_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static ssize_t tu_timerirq_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct kv8_timerirq_file *f = file->private_data;
	struct kv8_tu_timerirq *info = f->info;
	unsigned long flags;
	size_t n;
	u32 ticks;

	if (kv8_text_needs_refresh(*ppos, f->len)) {
		spin_lock_irqsave(&info->lock, flags);
		// Fetch and clear share one critical section, so a tick arriving just after it counts as 1
		// towards the next read instead of being lost.
		ticks = info->ticks;
		info->ticks = 0;
		spin_unlock_irqrestore(&info->lock, flags);
		f->len = kv8_tick_format(f->text, sizeof(f->text), ticks);
	}
	n = kv8_text_read_len(*ppos, f->len, count);
	if (!n)
		return 0;
	if (copy_to_user(ubuf, f->text + *ppos, n))
		return -EFAULT;
	*ppos += n;
	return n;
}

static kv8_poll_t tu_timerirq_poll(struct file *file, poll_table *wait)
{
	struct kv8_timerirq_file *f = file->private_data;
	struct kv8_tu_timerirq *info = f->info;
	kv8_poll_t mask = KV8_POLL_RW;
	unsigned long flags;

	// Joins the queue before looking at the count: a tick that lands between the two steps then
	// still wakes this poller.
	poll_wait(file, &info->wq, wait);
	spin_lock_irqsave(&info->lock, flags);
	// Polling consumes nothing; the count stays until a read takes it.
	if (kv8_tick_ready(info->ticks, READ_ONCE(info->threshold)))
		mask |= KV8_POLL_PRI;
	spin_unlock_irqrestore(&info->lock, flags);
	return mask;
}

static const struct file_operations kv8_timerirq_fops = {
	.owner = THIS_MODULE,
	.open = tu_timerirq_open,
	.release = tu_timerirq_release,
	.read = tu_timerirq_read,
	.poll = tu_timerirq_poll,
	.llseek = generic_file_llseek,
};

static ssize_t tick_wakeup_count_show(struct device *dev, struct device_attribute *attr,
				      char *buf)
{
	// This is the character device, whose driver data was set by device_create(), not the platform
	// device.
	struct kv8_tu_timerirq *info = dev_get_drvdata(dev);

	return scnprintf(buf, PAGE_SIZE, "%u\n", READ_ONCE(info->threshold));
}

static ssize_t tick_wakeup_count_store(struct device *dev, struct device_attribute *attr,
				       const char *buf, size_t count)
{
	struct kv8_tu_timerirq *info = dev_get_drvdata(dev);
	s64 value;
	int ret;

	ret = kv8_parse_s64(buf, &value);
	if (ret)
		return ret;
	/* A signed long: on a 32-bit board that is narrower than the parse. */
	if (value < LONG_MIN || value > LONG_MAX)
		return -ERANGE;
	// No wake-up is needed here: a sleeping poller sees the new threshold at the next tick.
	WRITE_ONCE(info->threshold, kv8_tick_threshold(value));
	return count;
}
static DEVICE_ATTR_RW(tick_wakeup_count);

/*
 * Ticks first, then the watchdog: every tick re-arms it, and it re-arms
 * itself, so it must be gone before the state it lives in is.
 */
static void kv8_timerirq_stop(struct kv8_tu_timerirq *info)
{
	mbox_free_channel(info->ch);
	del_timer_sync(&info->wdg);
}

static int kv8_tu_timerirq_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct kv8_tu_timerirq *info;
	int ret;

	info = devm_kzalloc(dev, sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	info->dev = dev;
	info->threshold = dfl_tick_wakeup_count;
	// Lock, queue and timer must be ready before the channel is requested, since the first tick
	// may arrive before that request returns.
	spin_lock_init(&info->lock);
	init_waitqueue_head(&info->wq);
	timer_setup(&info->wdg, tu_timerirq_wdg_timer_cb, 0);
	platform_set_drvdata(pdev, info);

	info->cl.dev = dev;
	info->cl.tx_block = false;
	info->cl.knows_txdone = false;
	info->cl.rx_callback = tu_timerirq_mbox_rx;
	info->ch = kv8_mbox_request(&info->cl, KV8_TIMERIRQ_CHANNEL);
	// Both an error pointer and NULL mean failure; NULL becomes -ENODEV.
	if (IS_ERR_OR_NULL(info->ch)) {
		ret = info->ch ? PTR_ERR(info->ch) : -ENODEV;
		info->ch = NULL;
		// A deferred probe is tried again later, so it leaves no warning.
		if (ret == -EPROBE_DEFER)
			return ret;
		dev_warn(dev, "Failed to request mbox channel '%s'\n", KV8_TIMERIRQ_CHANNEL);
		return ret;
	}

	ret = alloc_chrdev_region(&info->devt, 0, 1, KV8_TIMERIRQ_NAME);
	if (ret)
		goto free_channel;
	info->class = kv8_class_create(KV8_TIMERIRQ_NAME);
	if (IS_ERR(info->class)) {
		ret = PTR_ERR(info->class);
		dev_err(dev, "Error %d creating class", ret);
		goto unregister;
	}
	cdev_init(&info->cdev, &kv8_timerirq_fops);
	info->cdev.owner = THIS_MODULE;
	ret = cdev_add(&info->cdev, info->devt, 1);
	if (ret) {
		dev_err(dev, "Error %d adding char device %d:%d", ret, MAJOR(info->devt),
			MINOR(info->devt));
		goto destroy_class;
	}
	info->chardev = device_create(info->class, dev, info->devt, info, KV8_TIMERIRQ_NAME);
	if (IS_ERR(info->chardev)) {
		ret = PTR_ERR(info->chardev);
		dev_err(dev, "Error %d creating char device %d:%d", ret, MAJOR(info->devt),
			MINOR(info->devt));
		goto del_cdev;
	}
	ret = device_create_file(info->chardev, &dev_attr_tick_wakeup_count);
	if (ret)
		goto destroy_device;

	dev_info(dev, "registered char device %i:%i\n", MAJOR(info->devt), MINOR(info->devt));
	// Armed here so that a unit that never sends a single tick is reported too.
	mod_timer(&info->wdg, jiffies + kv8_timerirq_wdg_period());
	return 0;

destroy_device:
	device_destroy(info->class, info->devt);
del_cdev:
	cdev_del(&info->cdev);
destroy_class:
	class_destroy(info->class);
unregister:
	unregister_chrdev_region(info->devt, 1);
free_channel:
	// Needed even though probe has not armed the watchdog on this path: an early tick may have
	// done so, and info is freed once probe fails.
	kv8_timerirq_stop(info);
	return ret;
}

static int kv8_tu_timerirq_remove(struct platform_device *pdev)
{
	struct kv8_tu_timerirq *info = platform_get_drvdata(pdev);

	kv8_timerirq_stop(info);
	device_remove_file(info->chardev, &dev_attr_tick_wakeup_count);
	device_destroy(info->class, info->devt);
	cdev_del(&info->cdev);
	class_destroy(info->class);
	unregister_chrdev_region(info->devt, 1);
	return 0;
}

static const struct of_device_id kv8_tu_timerirq_of_match[] = {
	{ .compatible = "veltrona,kv8-tu-timerirq" },
	{ }
};
MODULE_DEVICE_TABLE(of, kv8_tu_timerirq_of_match);

static struct platform_driver kv8_tu_timerirq_driver = {
	.probe = kv8_tu_timerirq_probe,
	.remove = kv8_tu_timerirq_remove,
	.driver = {
		.name = "kv8_tu_timerirq",
		.of_match_table = kv8_tu_timerirq_of_match,
		/* Open files hold the state: no unbind by hand. */
		.suppress_bind_attrs = true,
	},
};
module_platform_driver(kv8_tu_timerirq_driver);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Timing Unit interrupt handling driver");
// Lets the module load for a platform device matched by name, as the test bed registers it,
// without a device tree node.
MODULE_ALIAS("platform:kv8_tu_timerirq");
