#!/usr/bin/python3
"""A local FTP server for tests: listens on 127.0.0.1 on a free port, prints the port on
stdout, and lets one user log in whose home is FOLDER (uploads land there). Stops when
stdin closes or on SIGTERM.

Usage: /usr/bin/python3 ftp_server.py FOLDER
The user and password come from the environment variables FTP_USER and FTP_PASSWORD, so
that they appear on no command line.
"""

import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    folder = sys.argv[1]
    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(os.environ["FTP_USER"], os.environ["FTP_PASSWORD"], folder, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.masquerade_address = None
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        while os.read(sys.stdin.fileno(), 4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
