#!/usr/bin/python3
"""Socket activation as the service manager does it, for one installed helper in a test root.

Usage: socketactivator.py ROOT LABEL

Reads ROOT/etc/systemd/system/LABEL.socket and LABEL.service as the installer wrote them, makes
the socket they describe (below ROOT, with its SocketUser and SocketMode), and starts the service's
program whenever a connection waits and the program is not running, handing the socket over as
descriptor 3 (LISTEN_FDS, LISTEN_PID). Each start and end is noted in ROOT/activations. Ends on
SIGTERM, removing the socket (RemoveOnStop). Writes ROOT/activator.ready once it listens.
"""
import os
import select
import signal
import socket
import sys


def unit_values(path):
    values = {}
    with open(path) as unit:
        for line in unit:
            line = line.strip()
            if line and not line.startswith(('#', '[')) and '=' in line:
                key, value = line.split('=', 1)
                values[key] = value
    return values


def main():
    root, label = sys.argv[1], sys.argv[2]
    units = os.path.join(root, 'etc/systemd/system')
    sock_unit = unit_values(os.path.join(units, label + '.socket'))
    service = unit_values(os.path.join(units, label + '.service'))
    path = root + sock_unit['ListenSequentialPacket']
    program = root + service['ExecStart']
    notes = open(os.path.join(root, 'activations'), 'a', buffering=1)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    os.chown(path, int(sock_unit.get('SocketUser', '0')), -1)
    os.chmod(path, int(sock_unit.get('SocketMode', '0666'), 8))
    listener.listen(128)

    child = 0

    def stop(*_):
        if child:
            os.kill(child, signal.SIGTERM)
            os.waitpid(child, 0)
        os.unlink(path)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    with open(os.path.join(root, 'activator.ready'), 'w') as ready:
        ready.write(str(os.getpid()))

    while True:
        select.select([listener], [], [])
        child = os.fork()
        if child == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.dup2(listener.fileno(), 3)
            os.set_inheritable(3, True)
            env = {
                'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
                'LISTEN_FDS': '1',
                'LISTEN_PID': str(os.getpid()),
                'DROVANA_HELPER_CLIENT_FILE': os.path.join(root, 'etc', label, 'authorized-client'),
            }
            os.execve(program, [program], env)
        notes.write('started %d\n' % child)
        _, status = os.waitpid(child, 0)
        notes.write('ended %d %d\n' % (child, os.waitstatus_to_exitcode(status)))
        child = 0


if __name__ == '__main__':
    main()
