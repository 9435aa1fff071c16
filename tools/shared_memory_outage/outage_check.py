#!/usr/bin/env python3
"""The real launcher and cameras while /dev/shm runs out; run through check.sh.

Each run is a mount namespace of its own with a 64 MiB tmpfs on /dev/shm and folders of its
own; the component installer registers the camera, and the launcher runs offscreen with the
test pattern and launcher_watcher.so, which starts the canvas output and prints its status.

join: two NV12 cameras get pictures, /dev/shm is filled up to LEAVE bytes (default 16 pages),
  an RGB32 camera joins (the frame grows by an RGB32 plane that finds no room), another
  program holds the frame lock for 0.6 s, and the space is given back. Printed: how long
  after its first black sample the RGB32 camera says why, the lines each camera wrote, the
  status sequence, how soon the status and the pictures come back, the launcher's lines.
quit: /dev/shm is filled before the first camera runs, so the output's first publication
  finds no room; the camera keeps the frame memory open; the launcher quits and the space is
  given back. Printed: the shortage word in the frame header while full, after the launcher
  has gone, and once space is back, and the camera's lines after the launcher went.

CAMERA_LIB names another camera library for the cameras, RGB_HOST another capture host (a
32-bit one under qemu, say) for the RGB32 camera.
"""
import glob, json, os, queue, re, shutil, signal, statistics, struct, subprocess, sys, tempfile, threading, time
from datetime import datetime, timezone

HEADER_SHORTAGE_OFFSET = 68  # the shortage word's offset in the frame header
FULL = ('共享内存已满', 'shared memory is full')


class Proc:
    def __init__(self, args, env, stdin=True):
        self.p = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.out = queue.Queue()
        self.err = []
        threading.Thread(target=self._read, args=(self.p.stdout, self.out.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.p.stderr, self._err), daemon=True).start()

    def _err(self, line):
        self.err.append((time.monotonic_ns(), line))

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip('\n'))

    def until(self, prefix, timeout=60, keep=None):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.out.get(timeout=0.1)
            except queue.Empty:
                continue
            if keep is not None:
                keep.append(line)
            if line.startswith(prefix):
                return line
        raise RuntimeError('no line %r' % prefix)

    def send(self, text):
        self.p.stdin.write(text + '\n')
        self.p.stdin.flush()

    def status_shown(self, words):
        return any(l.startswith('WATCH status') and any(w in l for w in words) for _, l in self.err)


def free_bytes():
    st = os.statvfs('/dev/shm')
    return st.f_bavail * st.f_bsize


def fill_leaving(leave):
    path = '/dev/shm/outage-check-fill'
    with open(path, 'wb') as f:
        os.posix_fallocate(f.fileno(), 0, free_bytes() - leave)
    return path


def shortage_word():
    frames = [f for f in glob.glob('/dev/shm/*') if f.endswith('.Frame')]
    if not frames:
        return None
    with open(frames[0], 'rb') as f:
        f.seek(HEADER_SHORTAGE_OFFSET)
        return struct.unpack('<I', f.read(4))[0]


def wall_to_mono(stamp, offset_ns):
    t = datetime.strptime(stamp, '%Y-%m-%dT%H:%M:%S.%fZ').replace(tzinfo=timezone.utc).timestamp()
    return int(t * 1e9) - offset_ns


def camera_lines(env, pid, offset):
    lines = []
    for path in glob.glob(os.path.join(env['XDG_DATA_HOME'], '**', 'camera-%d.log' % pid), recursive=True):
        for line in open(path, encoding='utf-8', errors='replace'):
            if ' frame-memory-unavailable ' in line:
                lines.append((wall_to_mono(line.split()[0], offset), line.strip()))
    return lines


def start_launcher(build):
    subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', '/dev/shm'], check=True)
    root = tempfile.mkdtemp(prefix='outage-check-')
    env = dict(os.environ)
    for key, sub in (('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                     ('CORVANE_MACHINE_CONFIG_DIR', 'machine'), ('XDG_RUNTIME_DIR', 'runtime')):
        env[key] = os.path.join(root, sub)
        os.makedirs(env[key], mode=0o700)
    for key in ('CORVANE_IPC_NAMESPACE', 'CORVANE_CAMERA_TEST'):
        env.pop(key, None)
    env['QT_QPA_PLATFORM'] = 'offscreen'
    installed = subprocess.run([build + '/app/Oskavel', '--install'], env=env, capture_output=True, text=True,
                               timeout=120)
    if installed.returncode != 0:
        raise RuntimeError('install failed %d %s' % (installed.returncode, installed.stderr))
    launcher = Proc([build + '/app/CorvaneLauncher', '--test-pattern'],
                    dict(env, LD_PRELOAD=build + '/launcher_watcher.so'), stdin=False)
    end = time.monotonic() + 90
    while time.monotonic() < end and not launcher.status_shown(('草稿与输出一致', 'Draft matches output')):
        time.sleep(0.05)
    if not launcher.status_shown(('草稿与输出一致', 'Draft matches output')):
        raise RuntimeError('the output never went live')
    time.sleep(0.5)  # the canvas size reaches the camera's settings 250 ms after the start
    host = [build + '/tests/camera/camera_capture_host', os.environ.get('CAMERA_LIB', build + '/camera/CorvaneCamera64.so')]
    return root, env, launcher, host


def end_host(h, keep=None):
    h.send('stop')
    h.until('stopped', keep=keep)
    h.p.stdin.close()
    h.p.wait(timeout=30)


def join_run(build):
    offset = time.time_ns() - time.monotonic_ns()
    root, env, launcher, host = start_launcher(build)
    nv12 = []
    for _ in range(2):
        h = Proc(host + ['--format', 'NV12', '--keep', '16', '--timeout-ms', '60000', '--until-input'], env)
        h.until('running')
        nv12.append(h)
    for h in nv12:
        h.send('wait 60')
        h.until('have ')
    filled_ns = time.monotonic_ns()
    fill = fill_leaving(int(os.environ.get('LEAVE', str(16 * 4096))))
    rgb_host = os.environ['RGB_HOST'].split() if os.environ.get('RGB_HOST') else host
    rgb = Proc(rgb_host + ['--format', 'RGB32', '--keep', '16', '--timeout-ms', '60000', '--until-input'], env)
    rgb.until('running')
    rgb.send('wait 90')
    rgb.until('have ')
    hold = Proc([build + '/tests/video/transport/transport_peer', 'hold'], env, stdin=False)
    hold.until('holding')
    time.sleep(0.6)
    hold.p.kill()
    hold.p.wait()
    time.sleep(0.6)
    os.unlink(fill)
    released_ns = time.monotonic_ns()
    time.sleep(1.5)
    cameras = {}
    for name, h in (('nv12a', nv12[0]), ('nv12b', nv12[1]), ('rgb32', rgb)):
        lines = []
        end_host(h, lines)
        samples = [l for l in lines if l.startswith('sample ')]
        first_black = first_picture = None
        for l in samples:
            arrived = int(re.search(r'arrived_ns=(\d+)', l).group(1))
            black = re.search(r' black=(\d)', l).group(1) == '1'
            if black and first_black is None and arrived > filled_ns:
                first_black = arrived
            if not black and arrived > released_ns and first_picture is None:
                first_picture = arrived
        cameras[name] = {'first_black_ns': first_black, 'why': camera_lines(env, h.p.pid, offset),
                         'picture_after_release_ms': None if first_picture is None else
                         (first_picture - released_ns) / 1e6}
    launcher.p.send_signal(signal.SIGTERM)
    launcher.p.wait(timeout=60)
    log = []
    for path in glob.glob(os.path.join(env['XDG_DATA_HOME'], '**', 'launcher.log*'), recursive=True):
        log += [l.strip() for l in open(path, encoding='utf-8', errors='replace')
                if '画布摄像头' in l or 'canvas camera' in l.lower()]
    shutil.rmtree(root, ignore_errors=True)
    return {'filled_ns': filled_ns, 'released_ns': released_ns, 'launcher_exit': launcher.p.returncode,
            'cameras': cameras, 'launcher_log': log,
            'status': [(t, l.split(' ', 3)[3]) for t, l in launcher.err if l.startswith('WATCH status')]}


def quit_run(build):
    offset = time.time_ns() - time.monotonic_ns()
    root, env, launcher, host = start_launcher(build)
    camera = Proc(host + ['--format', 'NV12', '--keep', '4', '--timeout-ms', '60000', '--until-input'], env)
    camera.until('running')
    fill = fill_leaving(16 * 4096)
    end = time.monotonic() + 20
    while time.monotonic() < end and not launcher.status_shown(FULL):
        time.sleep(0.05)
    result = {'status_full': launcher.status_shown(FULL), 'word_while_full': shortage_word()}
    launcher.p.send_signal(signal.SIGTERM)
    launcher.p.wait(timeout=60)
    gone_ns = time.monotonic_ns()
    result['launcher_exit'] = launcher.p.returncode
    result['word_after_quit'] = shortage_word()
    os.unlink(fill)
    result['word_space_back'] = shortage_word()
    camera.send('wait 3')
    time.sleep(3.5)
    end_host(camera)
    result['camera_lines_after_quit'] = [l for t, l in camera_lines(env, camera.p.pid, offset) if t > gone_ns]
    shutil.rmtree(root, ignore_errors=True)
    return result


def describe(xs):
    xs = sorted(xs)
    return 'n=%d median=%.0f min=%.0f max=%.0f' % (len(xs), statistics.median(xs), xs[0], xs[-1]) if xs else 'none'


def summarise_join(runs):
    latency, lines_each, back, pictures, sequences, launcher_lines = [], [], [], [], [], []
    for r in runs:
        c = r['cameras']
        if c['rgb32']['why'] and c['rgb32']['first_black_ns']:
            latency.append((c['rgb32']['why'][0][0] - c['rgb32']['first_black_ns']) / 1e6)
        lines_each.append(tuple(len(c[n]['why']) for n in ('nv12a', 'nv12b', 'rgb32')))
        pictures += [c[n]['picture_after_release_ms'] for n in c]
        seq = []
        for t, s in r['status']:
            if t < r['filled_ns']:
                continue
            kind = 'full' if any(w in s for w in FULL) else 'lock' if ('lock' in s or '帧锁' in s) else 'normal'
            if not seq or seq[-1] != kind:
                seq.append(kind)
        sequences.append(' > '.join(seq))
        after = [t for t, s in r['status'] if t > r['released_ns']]
        if after:
            back.append((after[0] - r['released_ns']) / 1e6)
        log = r['launcher_log']
        launcher_lines.append((sum('共享内存空间不足' in l or 'bytes needed' in l for l in log),
                               sum('帧锁' in l or 'frame lock' in l for l in log),
                               sum('已恢复发布' in l or 'publishing again' in l for l in log)))
    print('runs', len(runs))
    print('RGB32 camera says why, ms after its first black sample:', describe(latency))
    print('lines per camera (nv12a, nv12b, rgb32):', {k: lines_each.count(k) for k in set(lines_each)})
    print('status after the fill:', {s: sequences.count(s) for s in set(sequences)})
    print('status back after the space, ms:', describe(back))
    print('first picture after the space, ms:', describe([p for p in pictures if p is not None]),
          'cameras without one:', sum(p is None for p in pictures))
    print('launcher lines (shortage, lock, publishing again):', {k: launcher_lines.count(k) for k in set(launcher_lines)})
    print('launcher exits:', sorted(set(r['launcher_exit'] for r in runs)))


def summarise_quit(runs):
    print('runs', len(runs))
    for key in ('status_full', 'word_while_full', 'launcher_exit', 'word_after_quit', 'word_space_back'):
        print(key + ':', [r[key] for r in runs])
    print('camera lines after the launcher went:', [len(r['camera_lines_after_quit']) for r in runs])


def main():
    if len(sys.argv) == 4 and sys.argv[1].startswith('inner-'):
        run = join_run if sys.argv[1] == 'inner-join' else quit_run
        print('RESULT ' + json.dumps(run(sys.argv[3]), ensure_ascii=False), flush=True)
        return
    scenario, count, build = sys.argv[1], int(sys.argv[2]), os.path.abspath(sys.argv[3])
    runs = []
    for i in range(count):
        r = subprocess.run(['unshare', '-m', '--propagation', 'private', sys.executable, __file__,
                            'inner-' + scenario, str(i), build], capture_output=True, text=True, timeout=600)
        line = [l for l in r.stdout.splitlines() if l.startswith('RESULT ')]
        if not line:
            print('run %d failed (exit %d):\n%s' % (i, r.returncode, r.stderr[-3000:]), file=sys.stderr)
            continue
        runs.append(json.loads(line[0][7:]))
    (summarise_join if scenario == 'join' else summarise_quit)(runs)
    sys.exit(0 if len(runs) == count else 1)


if __name__ == '__main__':
    main()
