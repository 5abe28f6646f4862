/*
 * Static helper run inside the test guest: drives the timing unit drivers'
 * device files and attributes and prints what came back, one line per
 * check ("PASS name" / "FAIL name: why") or the plain result.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int failures;

static const char *ename(int e)
{
	switch (e) {
	case 0: return "ok";
	case EINVAL: return "EINVAL";
	case ENOMEM: return "ENOMEM";
	case ETIMEDOUT: return "ETIMEDOUT";
	case EFAULT: return "EFAULT";
	case EACCES: return "EACCES";
	case ERANGE: return "ERANGE";
	case EBUSY: return "EBUSY";
	case ENOENT: return "ENOENT";
	case EAGAIN: return "EAGAIN";
	case EPERM: return "EPERM";
	case ENOTTY: return "ENOTTY";
	case EIO: return "EIO";
	default: return strerror(e);
	}
}

static void check(int ok, const char *name, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
static void check(int ok, const char *name, const char *fmt, ...)
{
	va_list ap;

	if (ok) {
		printf("PASS %s\n", name);
	} else {
		printf("FAIL %s: ", name);
		va_start(ap, fmt);
		vprintf(fmt, ap);
		va_end(ap);
		printf("\n");
		failures++;
	}
	fflush(stdout);
}

static double now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(int ms)
{
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };

	nanosleep(&ts, NULL);
}

static int put_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;
	int err;

	if (fd < 0)
		return errno;
	n = write(fd, text, strlen(text));
	err = n == (ssize_t)strlen(text) ? 0 : (n < 0 ? errno : EIO);
	close(fd);
	return err;
}

static unsigned long long get_num(const char *path)
{
	char buf[64] = "";
	int fd = open(path, O_RDONLY);

	if (fd >= 0) {
		if (read(fd, buf, sizeof(buf) - 1) < 0)
			buf[0] = 0;
		close(fd);
	}
	return strtoull(buf, NULL, 0);
}

static char *unescape(const char *s)
{
	char *out = malloc(strlen(s) + 1), *o = out;

	for (; *s; s++) {
		if (s[0] == '\\' && s[1] == 'n') {
			*o++ = '\n';
			s++;
		} else {
			*o++ = *s;
		}
	}
	*o = 0;
	return out;
}

/* write PATH TEXT: "ok" or the errno name. */
static int cmd_write(int argc, char **argv)
{
	if (argc < 4)
		return 2;
	printf("%s\n", ename(put_text(argv[2], unescape(argv[3]))));
	return 0;
}

/* writes PATH TEXT...: each text written at once after the one before. */
static int cmd_writes(int argc, char **argv)
{
	int i;

	for (i = 3; i < argc; i++)
		printf("%s%s", i > 3 ? " " : "", ename(put_text(argv[2], unescape(argv[i]))));
	printf("\n");
	return 0;
}

/*
 * The kernel's jiffies, from the "timestamp" line of /proc/schedstat; 0 if
 * it cannot be read. The drivers' waits count jiffies, and on a starved
 * virtual CPU jiffies lag behind the clock and then catch up at once, so a
 * wait's lower bound holds only in jiffies.
 */
static unsigned long long jiffies_now(void)
{
	char buf[128];
	unsigned long long j = 0;
	ssize_t n;
	char *p;
	int fd = open("/proc/schedstat", O_RDONLY);

	if (fd < 0)
		return 0;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	p = strstr(buf, "timestamp ");
	if (p)
		j = strtoull(p + 10, NULL, 10);
	return j;
}

/*
 * timedread PATH [N]: reads N times (1) from the start; prints the last
 * read's errno name (or ok), the fewest milliseconds and the fewest jiffies
 * a read took.
 */
static int cmd_timedread(int argc, char **argv)
{
	unsigned long long j0, j, jmin = ~0ULL;
	double t0, t, tmin = 1e9;
	int fd, err = 0, i, n = argc > 3 ? atoi(argv[3]) : 1;
	char buf[512];

	if (argc < 3)
		return 2;
	fd = open(argv[2], O_RDONLY);
	if (fd < 0) {
		printf("%s 0 0\n", ename(errno));
		return 0;
	}
	for (i = 0; i < n; i++) {
		lseek(fd, 0, SEEK_SET);
		j0 = jiffies_now();
		t0 = now_ms();
		err = read(fd, buf, sizeof(buf)) < 0 ? errno : 0;
		t = now_ms() - t0;
		j = jiffies_now() - j0;
		tmin = t < tmin ? t : tmin;
		jmin = j < jmin ? j : jmin;
	}
	printf("%s %.0f %llu\n", ename(err), tmin, jmin);
	close(fd);
	return 0;
}

/* ticks DBG: whole and byte-wise reads, each from one fresh exchange. */
static int cmd_ticks(int argc, char **argv)
{
	char buf[64], again[64], reqs[256], last[256];
	unsigned long long r;
	ssize_t n, m;
	int fd = open("/dev/ticks", O_RDONLY);

	if (argc < 3 || fd < 0) {
		check(0, "ticks-open", "%s", ename(errno));
		return 0;
	}
	snprintf(reqs, sizeof(reqs), "%s/tick_reqs", argv[2]);
	snprintf(last, sizeof(last), "%s/last_tick", argv[2]);
	n = read(fd, buf, 21);
	check(n > 1 && buf[n - 1] == 0 && strspn(buf, "0123456789") == (size_t)n - 1,
	      "ticks-whole-read", "n=%zd", n);
	r = get_num(reqs);
	check(read(fd, buf + 32, 21) == 0 && get_num(reqs) == r, "ticks-then-eof",
	      "second read not 0, or it asked the firmware");
	errno = 0;
	check(lseek(fd, 5, SEEK_SET) < 0 && errno == EINVAL, "ticks-seek-5", "%s", ename(errno));
	check(lseek(fd, 0, SEEK_SET) == 0, "ticks-rewind", "%s", ename(errno));
	m = read(fd, again, 21);
	check(m > 1 && get_num(reqs) == r + 1 && strtoull(again, NULL, 10) == get_num(last),
	      "ticks-fresh-after-rewind", "m=%zd, %llu requests, read %s, the bed wrote %llu", m,
	      get_num(reqs) - r, m > 1 ? again : "-", get_num(last));
	/* Byte by byte: the digits, then the NUL, then the end; one exchange. */
	lseek(fd, 0, SEEK_SET);
	r = get_num(reqs);
	n = 0;
	while (n < 40 && read(fd, buf + n, 1) == 1)
		n++;
	check(n > 1 && buf[n - 1] == 0 && get_num(reqs) == r + 1, "ticks-bytewise", "n=%zd, %llu requests",
	      n, get_num(reqs) - r);
	close(fd);
	return 0;
}

/*
 * ticks-late DBG: the bed holds the acknowledgement of one tick request
 * until the next request comes. The read that gave up must not hand that
 * late answer to the next read, which waits for its own.
 *
 * The bed answers the next request a jiffy after the held answer, from its
 * work queue. On a starved virtual CPU the jiffies catch up at once, and the
 * read's window can end before that work has run: the read times out though
 * the answer came. Such a round tells nothing of the driver and is made
 * again. A driver that takes the held answer returns it at once, and never
 * times out, so no round it fails is made again.
 */
static int cmd_ticks_late(int argc, char **argv)
{
	char buf[64], mode[256], reqs[256], last[256], acks[256];
	unsigned long long r, a, held = 0, got = 0, latest = 0, nreq = 0, nack = 0;
	ssize_t n = -1;
	int fd = open("/dev/ticks", O_RDONLY), err = 0, round, i, first_ok = 1;

	if (argc < 3 || fd < 0) {
		check(0, "ticks-late-open", "%s", ename(errno));
		return 0;
	}
	snprintf(mode, sizeof(mode), "%s/tick_ack_mode", argv[2]);
	snprintf(reqs, sizeof(reqs), "%s/tick_reqs", argv[2]);
	snprintf(last, sizeof(last), "%s/last_tick", argv[2]);
	snprintf(acks, sizeof(acks), "%s/tick_acks", argv[2]);
	for (round = 1;; round++) {
		put_text(mode, "3");
		r = get_num(reqs);
		a = get_num(acks);
		lseek(fd, 0, SEEK_SET);
		errno = 0;
		n = read(fd, buf, 21);
		if (!(n < 0 && errno == ETIMEDOUT)) {
			check(0, "ticks-held-ack-times-out", "round %d: n=%zd %s", round, n, ename(errno));
			first_ok = 0;
			break;
		}
		held = get_num(last);
		lseek(fd, 0, SEEK_SET);
		errno = 0;
		n = read(fd, buf, 21);
		err = n < 0 ? errno : 0;
		got = n > 1 ? strtoull(buf, NULL, 10) : 0;
		/* Both answers given, the held one and the second request's own. */
		for (i = 0; i < 5000 && get_num(acks) - a < 2; i++)
			sleep_ms(1);
		nack = get_num(acks) - a;
		nreq = get_num(reqs) - r;
		latest = get_num(last);
		put_text(mode, "0");
		if (n < 0 && err == ETIMEDOUT && nreq == 2 && nack == 2 && latest != held && round < 5)
			continue;
		break;
	}
	if (first_ok) {
		check(1, "ticks-held-ack-times-out", "-");
		check(n > 1 && got != held && got == latest && nreq == 2,
		      "ticks-late-ack-not-taken-by-next-read",
		      "n=%zd %s, read %llu, held answer %llu, the bed's latest %llu, %llu requests, "
		      "%llu answers, round %d",
		      n, ename(err), got, held, latest, nreq, nack, round);
	}
	close(fd);
	return 0;
}

static int cmd_ledmem(void)
{
	unsigned char pat[800], back[800];
	ssize_t n;
	int fd = open("/dev/ledmem", O_RDWR), i;

	if (fd < 0) {
		check(0, "ledmem-open", "%s", ename(errno));
		return 0;
	}
	for (i = 0; i < 800; i++)
		pat[i] = (unsigned char)(i * 13 + 1);
	n = write(fd, pat, 800);
	check(n == 768, "ledmem-write-800", "n=%zd", n);
	errno = 0;
	n = write(fd, pat, 1);
	check(n < 0 && errno == ENOMEM, "ledmem-write-at-768", "n=%zd %s", n, ename(errno));
	errno = 0;
	check(lseek(fd, 768, SEEK_SET) < 0 && errno == EINVAL, "ledmem-seek-768", "%s", ename(errno));
	errno = 0;
	check(lseek(fd, -1, SEEK_SET) < 0 && errno == EINVAL, "ledmem-seek-negative", "%s", ename(errno));
	errno = 0;
	check(lseek(fd, 0, SEEK_END) < 0 && errno == EINVAL, "ledmem-seek-end", "%s", ename(errno));
	check(lseek(fd, 700, SEEK_SET) == 700, "ledmem-seek-700", "%s", ename(errno));
	n = read(fd, back, sizeof(back));
	check(n == 68 && !memcmp(back, pat + 700, 68), "ledmem-read-at-700", "n=%zd", n);
	check(lseek(fd, -700, SEEK_CUR) == 68, "ledmem-seek-cur", "%s", ename(errno));
	check(read(fd, back, 0) == 0, "ledmem-read-0", "%s", ename(errno));
	lseek(fd, 0, SEEK_SET);
	n = read(fd, back, sizeof(back));
	check(n == 768 && !memcmp(back, pat, 768), "ledmem-read-back", "n=%zd", n);
	check(ioctl(fd, 0x7400) == 0, "ledmem-ioctl", "%s", ename(errno));
	errno = 0;
	check(ioctl(fd, 0x7401) < 0 && errno == EINVAL, "ledmem-ioctl-other", "%s", ename(errno));
	close(fd);
	return 0;
}

static int open_tty(void)
{
	struct termios t;
	int fd = open("/dev/ttyTU0", O_RDWR | O_NOCTTY);

	if (fd >= 0 && tcgetattr(fd, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
	}
	return fd;
}

/*
 * tty-echo SIZE [DELAY_MS]: bytes written come back through the test bed
 * intact; with a delay the reader starts late, when the tty's buffers are
 * full and the rest waits in the receive ring.
 */
static int cmd_tty_echo(int argc, char **argv)
{
	size_t size = argc > 2 ? strtoul(argv[2], NULL, 0) : 1 << 20, got = 0, i;
	int delay = argc > 3 ? atoi(argv[3]) : 0;
	unsigned char *buf = malloc(size);
	int fd = open_tty(), bad = 0;
	double t0 = now_ms();
	pid_t child;

	if (fd < 0) {
		check(0, "tty-echo", "open: %s", ename(errno));
		return 0;
	}
	child = fork();
	if (child == 0) {
		size_t off = 0;

		for (i = 0; i < size; i++)
			buf[i] = (unsigned char)(i * 7 + (i >> 13));
		while (off < size) {
			ssize_t n = write(fd, buf + off, size - off > 4096 ? 4096 : size - off);

			if (n < 0)
				_exit(1);
			off += (size_t)n;
		}
		_exit(0);
	}
	sleep_ms(delay);
	while (got < size && now_ms() - t0 < 120000) {
		struct pollfd p = { fd, POLLIN, 0 };
		ssize_t n;

		if (poll(&p, 1, 5000) <= 0)
			break;
		n = read(fd, buf + got, size - got);
		if (n <= 0)
			break;
		got += (size_t)n;
	}
	for (i = 0; i < got; i++)
		if (buf[i] != (unsigned char)(i * 7 + (i >> 13))) {
			bad = 1;
			break;
		}
	kill(child, SIGKILL);
	waitpid(child, NULL, 0);
	check(got == size && !bad, delay ? "tty-echo-late-reader" : "tty-echo",
	      "got %zu of %zu, first bad byte at %zu", got, size, bad ? i : got);
	printf("INFO tty-echo %zu bytes in %.0f ms (reader %d ms late)\n", size, now_ms() - t0, delay);
	close(fd);
	return 0;
}

/* tty-block DBG: a blocking 9000-byte write finishes once the bed drains. */
static int cmd_tty_block(int argc, char **argv)
{
	char knob[256], consumed[256];
	int fd = open_tty(), status = 0;
	unsigned long long before;
	pid_t child, done = 0;
	double t0;

	if (argc < 3 || fd < 0) {
		check(0, "tty-block", "open: %s", ename(errno));
		return 0;
	}
	snprintf(knob, sizeof(knob), "%s/ipc_mode", argv[2]);
	snprintf(consumed, sizeof(consumed), "%s/tx_consumed", argv[2]);
	put_text(knob, "0");
	before = get_num(consumed);
	child = fork();
	if (child == 0) {
		static unsigned char big[9000];
		ssize_t n;

		memset(big, 'x', sizeof(big));
		n = write(fd, big, sizeof(big));
		_exit(n == (ssize_t)sizeof(big) ? 0 : 1);
	}
	sleep_ms(500);
	check(waitpid(child, &status, WNOHANG) == 0, "tty-block-waits-on-full-ring", "writer finished early");
	put_text(knob, "2");
	t0 = now_ms();
	while (now_ms() - t0 < 20000 && !(done = waitpid(child, &status, WNOHANG)))
		sleep_ms(10);
	if (!done) {
		kill(child, SIGKILL);
		waitpid(child, NULL, 0);
	}
	sleep_ms(100);
	check(done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
	      get_num(consumed) - before == 9000, "tty-block-finishes-when-drained",
	      "done=%d consumed=%llu", done == child, get_num(consumed) - before);
	put_text(knob, "1");
	close(fd);
	return 0;
}

/*
 * tty-zero DBG: a write of no bytes rings no doorbell. n_tty never passes
 * the driver a write of 0 bytes; the HDLC line discipline sends each write
 * as one frame, an empty one too.
 */
static int cmd_tty_zero(int argc, char **argv)
{
	char path[256];
	unsigned long long before;
	int fd = open_tty(), hdlc = 13 /* N_HDLC */, ntty = 0;

	if (argc < 3 || fd < 0) {
		check(0, "tty-zero", "open: %s", ename(errno));
		return 0;
	}
	if (ioctl(fd, TIOCSETD, &hdlc) < 0) {
		check(0, "tty-zero-hdlc", "TIOCSETD N_HDLC: %s", ename(errno));
		close(fd);
		return 0;
	}
	snprintf(path, sizeof(path), "%s/tx_doorbells", argv[2]);
	sleep_ms(50);
	before = get_num(path);
	check(write(fd, "", 0) == 0, "tty-zero-write", "%s", ename(errno));
	sleep_ms(50);
	check(get_num(path) == before, "tty-zero-no-doorbell", "%llu doorbells", get_num(path) - before);
	check(write(fd, "z", 1) == 1, "tty-one-byte", "%s", ename(errno));
	sleep_ms(50);
	check(get_num(path) == before + 1, "tty-one-doorbell", "%llu doorbells", get_num(path) - before);
	ioctl(fd, TIOCSETD, &ntty);
	close(fd);
	return 0;
}

static long read_count(int fd)
{
	char buf[16];
	ssize_t n;

	if (lseek(fd, 0, SEEK_SET) != 0)
		return -1;
	n = read(fd, buf, sizeof(buf) - 1);
	if (n < 0)
		return -1;
	buf[n] = 0;
	return strtol(buf, NULL, 10);
}

/*
 * irq-poll DBG MS THRESHOLD: polls for priority data for MS ms with the
 * bed's ticks on; every wake-up reads at least THRESHOLD, the reads add up
 * to the ticks the bed sent.
 */
static int cmd_irq_poll(int argc, char **argv)
{
	char on[256], sent[256];
	long threshold, v, minread = -1, sum = 0, wakeups = 0;
	unsigned long long s0, s1;
	double t0, last, gaps = 0;
	int fd, ms;

	if (argc < 5)
		return 2;
	ms = atoi(argv[3]);
	threshold = atol(argv[4]);
	snprintf(on, sizeof(on), "%s/ticks_on", argv[2]);
	snprintf(sent, sizeof(sent), "%s/ticks_sent", argv[2]);
	fd = open("/dev/tu_timerirq", O_RDONLY);
	if (fd < 0) {
		check(0, "irq-open", "%s", ename(errno));
		return 0;
	}
	put_text(on, "0");
	sleep_ms(50);
	read_count(fd);
	s0 = get_num(sent);
	put_text(on, "1");
	t0 = last = now_ms();
	while (now_ms() - t0 < ms) {
		struct pollfd p = { fd, POLLPRI, 0 };

		if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLPRI))
			continue;
		v = read_count(fd);
		if (minread < 0 || v < minread)
			minread = v;
		sum += v;
		wakeups++;
		gaps += now_ms() - last;
		last = now_ms();
	}
	put_text(on, "0");
	sleep_ms(50);
	s1 = get_num(sent);
	sum += read_count(fd);
	put_text(on, "1");
	printf("INFO irq-poll threshold %ld: %ld wake-ups, mean gap %.1f ms, smallest read %ld\n",
	       threshold, wakeups, wakeups ? gaps / wakeups : 0.0, minread);
	check(wakeups > 0 && minread >= threshold, "irq-wakeups-at-threshold", "wakeups %ld min %ld",
	      wakeups, minread);
	/* A tick a millisecond: about THRESHOLD ms apart, generous for a loaded host. */
	check(wakeups > 0 && gaps / wakeups >= threshold * 0.8 && gaps / wakeups <= threshold * 10.0,
	      "irq-wakeups-about-every-threshold-ms", "mean gap %.1f ms",
	      wakeups ? gaps / wakeups : 0.0);
	check((unsigned long long)sum == s1 - s0, "irq-reads-sum-to-ticks-sent", "read %ld, sent %llu",
	      sum, s1 - s0);
	close(fd);
	return 0;
}

/* irq-quiet MS: no priority data within MS ms (threshold out of reach). */
static int cmd_irq_quiet(int argc, char **argv)
{
	int fd = open("/dev/tu_timerirq", O_RDONLY), ms = argc > 2 ? atoi(argv[2]) : 300;
	struct pollfd p = { fd, POLLPRI, 0 };
	int r;

	read_count(fd);
	r = poll(&p, 1, ms);
	printf("%s\n", r == 0 ? "quiet" : "woken");
	close(fd);
	return 0;
}

/* irq-bytes: the count read one byte at a time, then the end. */
static int cmd_irq_bytes(void)
{
	int fd = open("/dev/tu_timerirq", O_RDONLY);
	char text[16];
	size_t n = 0;

	sleep_ms(30);
	while (n < sizeof(text) - 1 && read(fd, text + n, 1) == 1)
		n++;
	text[n] = 0;
	check(n > 0 && strspn(text, "0123456789") == n && read(fd, text, 1) == 0, "irq-bytewise",
	      "text '%s'", text);
	close(fd);
	return 0;
}

/*
 * hold PATH MARK: keeps a file open from the moment MARK is made until it is
 * removed (ten minutes at most), so checks can count on the open file.
 */
static int cmd_hold(int argc, char **argv)
{
	struct stat st;
	int fd, mark, i;

	if (argc < 4)
		return 2;
	fd = open(argv[2], O_RDONLY | O_NONBLOCK);
	if (fd < 0)
		return 1;
	mark = open(argv[3], O_WRONLY | O_CREAT | O_EXCL, 0644);
	if (mark < 0) {
		close(fd);
		return 1;
	}
	close(mark);
	for (i = 0; i < 60000 && stat(argv[3], &st) == 0; i++)
		sleep_ms(10);
	close(fd);
	return 0;
}

static int cmp_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

static double pct(double *v, int n, double p)
{
	qsort(v, n, sizeof(*v), cmp_double);
	return n ? v[(int)(p * (n - 1))] : 0;
}

/* Reads size bytes from fd, as fast as they come; the MB/s. */
static double drain(int fd, size_t size, int check_pattern, size_t *got_out)
{
	static unsigned char buf[65536];
	size_t got = 0;
	double t0 = now_ms();
	int prev = -1;

	while (got < size && now_ms() - t0 < 120000) {
		struct pollfd p = { fd, POLLIN, 0 };
		ssize_t n, i;

		if (poll(&p, 1, 5000) <= 0)
			break;
		n = read(fd, buf, sizeof(buf));
		if (n <= 0)
			break;
		for (i = 0; check_pattern && i < n; i++) {
			if (prev >= 0 && buf[i] != (unsigned char)(prev + 1))
				check_pattern = 0, printf("INFO pattern broken at %zu\n", got + i);
			prev = buf[i];
		}
		got += (size_t)n;
	}
	*got_out = got;
	return got / 1e6 / ((now_ms() - t0) / 1e3);
}

static void writer(int fd, size_t size)
{
	static unsigned char buf[4096];
	size_t off = 0;

	while (off < size) {
		ssize_t n = write(fd, buf, size - off > sizeof(buf) ? sizeof(buf) : size - off);

		if (n < 0)
			_exit(1);
		off += (size_t)n;
	}
	_exit(0);
}

static double attr_rtt(const char *path, double *p99)
{
	static double v[1000];
	char buf[64];
	int fd = open(path, O_RDONLY), i;

	for (i = 0; i < 1000; i++) {
		double t0 = now_ms();

		if (pread(fd, buf, sizeof(buf), 0) < 0)
			break;
		v[i] = (now_ms() - t0) * 1e3;
	}
	close(fd);
	*p99 = pct(v, i, 0.99);
	return pct(v, i, 0.5);
}

/* bench DBG SIZE: figures only, never pass or fail. */
static int cmd_bench(int argc, char **argv)
{
	char knob[256], path[256];
	size_t size = argc > 3 ? strtoul(argv[3], NULL, 0) : 8 << 20, got;
	double tty_rx, pty, tx, p50, p99, c50, c99, t0;
	unsigned long long before;
	int fd, master, slave, i;
	struct termios t;
	pid_t child;
	static double gaps[500];

	if (argc < 3)
		return 2;
	/* Receive: the bed floods the receive ring. */
	fd = open_tty();
	snprintf(knob, sizeof(knob), "%s/rx_flood", argv[2]);
	snprintf(path, sizeof(path), "%llu", (unsigned long long)size);
	put_text(knob, path);
	tty_rx = drain(fd, size, 1, &got);
	printf("BENCH ttyTU0 receive: %.2f MB/s (%zu bytes)\n", tty_rx, got);

	/* The same through a pseudo-terminal pair in this guest. */
	master = posix_openpt(O_RDWR | O_NOCTTY);
	grantpt(master);
	unlockpt(master);
	slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	tcgetattr(slave, &t);
	cfmakeraw(&t);
	tcsetattr(slave, TCSANOW, &t);
	child = fork();
	if (child == 0)
		writer(master, size);
	pty = drain(slave, size, 0, &got);
	waitpid(child, NULL, 0);
	printf("BENCH pty receive: %.2f MB/s (%zu bytes)\n", pty, got);
	printf("BENCH ttyTU0/pty: %.2f\n", pty > 0 ? tty_rx / pty : 0);
	close(slave);
	close(master);

	/* Transmit with a bed that drains at once. */
	snprintf(knob, sizeof(knob), "%s/ipc_mode", argv[2]);
	snprintf(path, sizeof(path), "%s/tx_consumed", argv[2]);
	put_text(knob, "2");
	before = get_num(path);
	t0 = now_ms();
	child = fork();
	if (child == 0)
		writer(fd, size);
	waitpid(child, NULL, 0);
	while (get_num(path) - before < size && now_ms() - t0 < 120000)
		sleep_ms(1);
	tx = (get_num(path) - before) / 1e6 / ((now_ms() - t0) / 1e3);
	printf("BENCH ttyTU0 transmit: %.2f MB/s\n", tx);
	put_text(knob, "1");
	close(fd);

	/* Attribute round trips: with and without the firmware's answer. */
	p50 = attr_rtt("/sys/bus/platform/devices/kv8_tu_cfg/status/ready", &p99);
	c50 = attr_rtt("/sys/bus/platform/devices/kv8_tu_cfg/config/op_mask", &c99);
	printf("BENCH status attribute read: p50 %.1f us, p99 %.1f us\n", p50, p99);
	printf("BENCH config attribute read: p50 %.1f us, p99 %.1f us\n", c50, c99);

	/* Wake-up jitter against the 10 ms the default threshold gives. */
	fd = open("/dev/tu_timerirq", O_RDONLY);
	read_count(fd);
	t0 = now_ms();
	for (i = 0; i < 500; i++) {
		struct pollfd p = { fd, POLLPRI, 0 };
		double t;

		if (poll(&p, 1, 1000) <= 0)
			break;
		read_count(fd);
		t = now_ms();
		gaps[i] = (t - t0 - 10.0) * 1e3;
		if (gaps[i] < 0)
			gaps[i] = -gaps[i];
		t0 = t;
	}
	printf("BENCH wake-up jitter: p50 %.0f us, p99 %.0f us over %d wake-ups\n", pct(gaps, i, 0.5),
	       pct(gaps, i, 0.99), i);
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	const char *c = argc > 1 ? argv[1] : "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (!strcmp(c, "write"))
		return cmd_write(argc, argv);
	if (!strcmp(c, "writes"))
		return cmd_writes(argc, argv);
	if (!strcmp(c, "timedread"))
		return cmd_timedread(argc, argv);
	if (!strcmp(c, "ticks"))
		return cmd_ticks(argc, argv) || failures;
	if (!strcmp(c, "ticks-late"))
		return cmd_ticks_late(argc, argv) || failures;
	if (!strcmp(c, "ledmem"))
		return cmd_ledmem() || failures;
	if (!strcmp(c, "tty-echo"))
		return cmd_tty_echo(argc, argv) || failures;
	if (!strcmp(c, "tty-block"))
		return cmd_tty_block(argc, argv) || failures;
	if (!strcmp(c, "tty-zero"))
		return cmd_tty_zero(argc, argv) || failures;
	if (!strcmp(c, "irq-poll"))
		return cmd_irq_poll(argc, argv) || failures;
	if (!strcmp(c, "irq-quiet"))
		return cmd_irq_quiet(argc, argv);
	if (!strcmp(c, "irq-bytes"))
		return cmd_irq_bytes() || failures;
	if (!strcmp(c, "hold"))
		return cmd_hold(argc, argv);
	if (!strcmp(c, "bench"))
		return cmd_bench(argc, argv);
	fprintf(stderr, "usage: kv8probe write|writes|timedread|ticks|ticks-late|ledmem|tty-echo|tty-block|tty-zero|"
			"irq-poll|irq-quiet|irq-bytes|hold|bench ...\n");
	return 2;
}
