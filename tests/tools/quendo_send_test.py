#!/usr/bin/python3
"""quendo-send as a person and a script use it, against the capture server
on 127.0.0.1: the option syntax, the configuration file and its accounts,
the password sources, the checks made before connecting, the log file, the
error sentences, and the outbox's flush logging in with an account.

  quendo_send_test.py --quendo-send PATH [unittest arguments]
"""

import argparse
import fcntl
import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from smtp_capture_server import CaptureServer, parse_message  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "export"))
from interop_test import make_certificate  # noqa: E402

PROGRAM = None
USER = "ann"
PASSWORD = "s3cret-pa55"
SENDER = "sender@quendo.test"
# Every run is bounded well below ctest's own limit.
RUN_SECONDS = 30


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="quendo-send-test-")
        self.addCleanup(self.folder.cleanup)
        self.home = self.path("home")
        os.mkdir(self.home)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, text, mode=0o600):
        path = self.path(name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as out:
            out.write(text)
        os.chmod(path, mode)
        return path

    def write_bytes(self, name, data):
        path = self.path(name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def environment(self, more=None):
        variables = {k: v for k, v in os.environ.items()
                     if k not in ("QUENDO_PASSWORD", "LOG4C_FILE", "XDG_CONFIG_HOME",
                                  "XDG_STATE_HOME")}
        variables.update(HOME=self.home, LC_ALL="C.UTF-8", **(more or {}))
        return variables

    def run_tool(self, *arguments, environment=None, stdin=b""):
        return subprocess.run([PROGRAM] + list(arguments), env=self.environment(environment),
                              input=stdin, capture_output=True, timeout=RUN_SECONDS,
                              cwd=self.folder.name)

    def only_message(self, server):
        self.assertTrue(server.handler.wait_for_messages(1), "no message arrived")
        self.assertEqual(len(server.messages), 1)
        return server.messages[0], parse_message(server.messages[0]["content"])


class OptionSyntaxTest(ToolTest):
    """GNU syntax: each way of writing the same message arrives the same."""

    def test_ways_of_writing_options(self):
        cases = [
            ("flag=value", lambda p: ["--server=127.0.0.1", "--port=%d" % p, "--from=" + SENDER,
                                      "--to=a@quendo.test", "--subject=Hi", "--cc=c@quendo.test"],
             ["a@quendo.test", "c@quendo.test"], "Hi"),
            ("short forms", lambda p: ["--server", "127.0.0.1", "--port", str(p), "-f", SENDER,
                                       "-s", "Hi", "-c", "c@quendo.test", "-b", "b@quendo.test",
                                       "--to", "a@quendo.test"],
             ["a@quendo.test", "c@quendo.test", "b@quendo.test"], "Hi"),
            ("value joined to a short flag", lambda p: ["--server", "127.0.0.1", "--port", str(p),
                                                        "-f" + SENDER, "-sHi", "-v",
                                                        "--to", "a@quendo.test"],
             ["a@quendo.test"], "Hi"),
            ("recipients after --", lambda p: ["--server", "127.0.0.1", "--port", str(p),
                                               "--from", SENDER, "-s", "Hi", "--",
                                               "a@quendo.test", "-x@quendo.test"],
             ["a@quendo.test", "-x@quendo.test"], "Hi"),
            ("a recipient without a flag", lambda p: ["a@quendo.test", "--server", "127.0.0.1",
                                                      "--port", str(p), "--from", SENDER,
                                                      "-s", "Hi"],
             ["a@quendo.test"], "Hi"),
            ("a name with a comma", lambda p: ["--server", "127.0.0.1", "--port", str(p),
                                               "--from", SENDER, "-s", "Hi",
                                               "--to", "Doe, John <doe@quendo.test>; x@quendo.test"],
             ["doe@quendo.test", "x@quendo.test"], "Hi"),
        ]
        for name, command, recipients, subject in cases:
            with self.subTest(name), CaptureServer() as server:
                run = self.run_tool(*command(server.port))
                self.assertEqual(run.returncode, 0, run.stderr)
                record, message = self.only_message(server)
                self.assertEqual(record["rcpt_tos"], recipients)
                self.assertEqual(message["Subject"], subject)

    def test_a_name_with_a_comma_is_shown_whole(self):
        with CaptureServer() as server:
            run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port), "--from",
                                SENDER, "--to", "Doe, John <doe@quendo.test>")
            self.assertEqual(run.returncode, 0, run.stderr)
            _, message = self.only_message(server)
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses],
                         [("Doe, John", "doe@quendo.test")])

    def test_message_flags_reach_the_message(self):
        cases = [
            ("--reply-to", ["--reply-to", "Desk <desk@quendo.test>"],
             lambda m, t: self.assertEqual(m["Reply-To"], "Desk <desk@quendo.test>")),
            ("--mailer", ["--mailer", "Report robot 2"],
             lambda m, t: self.assertEqual(m["X-Mailer"], "Report robot 2")),
            ("--option", ["--option", "mailer=Through the option"],
             lambda m, t: self.assertEqual(m["X-Mailer"], "Through the option")),
            ("--helo", ["--helo", "relay.quendo.test"],
             lambda m, t: self.assertTrue(any(line.endswith("HELO relay.quendo.test")
                                              for line in t), t)),
            ("--charset", ["--charset", "iso-8859-1", "-s", "Grüße", "--body", "Köln"],
             lambda m, t: (self.assertEqual(m["Subject"], "Grüße"),
                           self.assertEqual(m.get_content_charset(), "iso-8859-1"),
                           self.assertEqual(m.get_content().strip(), "Köln"))),
            ("--header twice", ["--header", "X-Ticket: 42", "--header=X-Queue:billing"],
             lambda m, t: (self.assertEqual(m["X-Ticket"], "42"),
                           self.assertEqual(m["X-Queue"], "billing"))),
            ("--priority", ["--priority", "low"],
             lambda m, t: (self.assertEqual(m["X-Priority"], "5 (Lowest)"),
                           self.assertEqual(m["Importance"], "low"))),
            ("--read-receipt", ["--read-receipt", "Me <me@quendo.test>"],
             lambda m, t: self.assertEqual(m["Disposition-Notification-To"],
                                           "<me@quendo.test>")),
        ]
        for name, more, check in cases:
            with self.subTest(name), CaptureServer() as server:
                run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                    "--from", SENDER, "--to", "a@quendo.test", *more)
                self.assertEqual(run.returncode, 0, run.stderr)
                _, message = self.only_message(server)
                check(message, server.transcript())

    def test_wrong_command_lines_are_refused_before_connecting(self):
        cases = [
            ("a second address after a good one", ["--to", "ok@quendo.test, bad<x>@quendo.test"],
             "bad<x>@quendo.test"),
            ("two addresses without a separator", ["--to", "a@quendo.test b@quendo.test"],
             "not an address"),
            ("a name without an address", ["--to", "Doe"], "\"Doe\", which is not an address"),
            ("a copy address without @", ["--cc", "Ann <ann>"], "--cc holds"),
            ("--user without --login", ["--user", USER], "--user needs --login"),
            ("--login without --user", ["--login"], "--login (or --auth) needs --user"),
            ("a charset the system lacks", ["--charset", "no-such-charset"],
             "--charset no-such-charset"),
            ("a character the charset lacks", ["--charset", "us-ascii", "-s", "Grüße"],
             "--subject is not valid UTF-8 text"),
            ("a timeout out of range", ["--timeout", "601"],
             "--timeout takes a whole number from 1 to 600 seconds, not \"601\""),
            ("a port out of range", ["--port=0"], "--port takes a whole number from 1 to 65535"),
            ("a value for a switch", ["--login=yes"], "--login takes no value"),
            ("--option without =", ["--option", "mailer"], "--option takes NAME=VALUE"),
            ("an option the library lacks", ["--option", "colour=blue"], "unknown option"),
            ("an account without a file", ["--account", "work"], "--account needs a configuration"),
            ("a header the composer writes", ["--header", "Subject: other"],
             "--header Subject: the header Subject is the composer's own"),
            ("a header without a colon", ["--header", "X-Ticket 42"], "--header takes \"Name: value\""),
            ("an unknown priority", ["--priority", "urgent"],
             "--priority takes high, normal or low, not \"urgent\""),
            ("a read receipt without @", ["--read-receipt", "me"], "bad --read-receipt: me"),
            ("a subject beside --raw", ["--raw", "-", "-s", "Hi"],
             "--subject cannot go with --raw"),
            ("an attachment beside --raw", ["--raw", "-", "-a", "/etc/hostname"],
             "--attach cannot go with --raw"),
            ("--dry-run with --json", ["--dry-run", "--json"], "--dry-run cannot go with --json"),
        ]
        for name, more, printed in cases:
            with self.subTest(name), CaptureServer() as server:
                run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                    "--from", SENDER, "--to", "a@quendo.test", *more,
                                    environment={"QUENDO_PASSWORD": PASSWORD})
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(printed.encode(), run.stderr)
                self.assertEqual(server.messages, [])
                self.assertEqual(server.transcript(), [])


    def test_a_list_of_separators_alone_names_no_recipient(self):
        with CaptureServer() as server:
            run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                "--from", SENDER, "--to", " , ;")
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn(b"no recipient", run.stderr)
            self.assertEqual(server.transcript(), [])


class ConfigurationTest(ToolTest):
    """Accounts of the configuration file, and what the command line overrides."""

    def configuration(self, server, text):
        folder = os.path.join(self.home, ".config", "quendo")
        os.makedirs(folder)
        with open(os.path.join(folder, "config"), "w") as out:
            out.write(text.replace("PORT", str(server.port)))

    def test_accounts(self):
        base = ("# the usual server\n"
                "defaults\n"
                "server 127.0.0.1\n"
                "port PORT\n"
                "from Desk <desk@quendo.test>\n\n"
                "account work\n"
                "from \"Work <work@quendo.test>\"\n"
                "user ann\n"
                "password_command printf '%s\\n' " + PASSWORD + "\n"
                "account late : work\n"
                "auth cram-md5\n")
        cases = [
            ("the defaults", [], base, "desk@quendo.test", None, None),
            ("the account named default", [], base + "account default : work\nfrom d@quendo.test\n",
             "d@quendo.test", USER, ("LOGIN", True)),
            ("--account", ["--account", "work"], base, "work@quendo.test", USER, ("LOGIN", True)),
            ("an account built on another", ["--account=late"], base, "work@quendo.test", USER,
             ("CRAM-MD5", True)),
            ("the command line wins", ["--account", "work", "-f", "me@quendo.test"], base,
             "me@quendo.test", USER, ("LOGIN", True)),
        ]
        for name, more, text, sender, login, exchange in cases:
            with self.subTest(name), CaptureServer(user=USER, password=PASSWORD) as server:
                self.setUp()
                self.configuration(server, text)
                run = self.run_tool("--to", "a@quendo.test", *more)
                self.assertEqual(run.returncode, 0, run.stderr)
                record, _ = self.only_message(server)
                self.assertEqual(record["mail_from"], sender)
                self.assertEqual(record["login"], login)
                self.assertEqual(server.handler.logins, [exchange] if exchange else [])

    def test_config_names_a_file_and_xdg_config_home_moves_it(self):
        with CaptureServer() as server:
            named = self.write("named.conf", "server 127.0.0.1\nport %d\nfrom n@quendo.test\n"
                               % server.port)
            run = self.run_tool("--config", named, "--to", "a@quendo.test")
            self.assertEqual(run.returncode, 0, run.stderr)
            folder = self.path("xdg")
            os.makedirs(os.path.join(folder, "quendo"))
            os.rename(named, os.path.join(folder, "quendo", "config"))
            run = self.run_tool("--to", "a@quendo.test", environment={"XDG_CONFIG_HOME": folder})
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(server.handler.wait_for_messages(2))
        self.assertEqual([m["mail_from"] for m in server.messages], ["n@quendo.test"] * 2)

    def test_wrong_configurations(self):
        cases = [
            ("an unknown setting", "server 127.0.0.1\ncolour blue\n", [], 2,
             "config:2: unknown setting \"colour\""),
            ("an unknown account", "server 127.0.0.1\n", ["--account", "home"], 2,
             "no account \"home\""),
            ("a base defined later", "account a : b\naccount b\n", [], 2,
             "config:1: account \"b\" is not defined before \"a\""),
            ("a failing password command", "server 127.0.0.1\nuser ann\npassword_command exit 3\n",
             [], 8, "the password_command failed with exit status 3"),
            ("a missing named file", None, ["--config", "/nonexistent/quendo.conf"], 8,
             "cannot read the configuration file /nonexistent/quendo.conf"),
            ("a command in a file others may change",
             "server 127.0.0.1\nuser ann\npassword_command echo pw\n", [], 8,
             "may be changed by others (mode 0666)"),
        ]
        for name, text, more, status, printed in cases:
            with self.subTest(name), CaptureServer(user=USER, password=PASSWORD) as server:
                self.setUp()
                if text is not None:
                    self.configuration(server, text)
                if "others may change" in name:
                    os.chmod(os.path.join(self.home, ".config", "quendo", "config"), 0o666)
                run = self.run_tool("--port", str(server.port), "--from", SENDER,
                                    "--to", "a@quendo.test", *more)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(printed.encode(), run.stderr)
                self.assertEqual(server.transcript(), [])


class PasswordTest(ToolTest):
    """Each source of the password, which one wins, and the file others may read."""

    def login_command(self, server, *more):
        return ("--server", "127.0.0.1", "--port", str(server.port), "--from", SENDER,
                "--to", "a@quendo.test", "--login", "--user", USER) + more

    def test_sources(self):
        long_password = "x" * 300
        private = self.write("private", PASSWORD + "\n")
        cases = [
            ("QUENDO_PASSWORD", PASSWORD, (), {"QUENDO_PASSWORD": PASSWORD}),
            ("--password-env", PASSWORD, ("--password-env", "MINE"),
             {"MINE": PASSWORD, "QUENDO_PASSWORD": "wrong"}),
            ("--password-file", PASSWORD, ("--password-file", private),
             {"QUENDO_PASSWORD": "wrong"}),
            ("a long password", long_password, (), {"QUENDO_PASSWORD": long_password}),
        ]
        for name, password, more, environment in cases:
            with self.subTest(name), CaptureServer(user=USER, password=password) as server:
                run = self.run_tool(*self.login_command(server, *more), environment=environment)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(server.handler.logins, [("LOGIN", True)])

    def test_a_password_file_others_may_read_is_refused(self):
        for mode in (0o640, 0o604):
            with self.subTest(mode=oct(mode)), CaptureServer(user=USER, password=PASSWORD) as server:
                exposed = self.write("exposed", PASSWORD + "\n", mode)
                run = self.run_tool(*self.login_command(server, "--password-file", exposed))
                self.assertEqual(run.returncode, 8, run.stderr)
                self.assertIn(b"may be read by others (mode 0%o)" % mode, run.stderr)
                self.assertEqual(server.transcript(), [])

    def test_no_source_is_a_usage_error(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.run_tool(*self.login_command(server))
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn(b"no password: set QUENDO_PASSWORD", run.stderr)
            self.assertEqual(server.transcript(), [])

    def test_the_prompt_on_a_terminal_does_not_echo(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            master, slave = pty.openpty()

            def own_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            tool = subprocess.Popen([PROGRAM] + list(self.login_command(server)),
                                    env=self.environment(), stdin=slave, stdout=slave,
                                    stderr=subprocess.PIPE, preexec_fn=own_terminal)
            os.close(slave)
            shown = self.read_until(master, b": ")
            self.assertIn(b"Password for ann at 127.0.0.1: ", shown)
            os.write(master, PASSWORD.encode() + b"\n")
            self.assertEqual(tool.wait(RUN_SECONDS), 0, tool.stderr.read())
            tool.stderr.close()
            shown += self.read_until(master, None)
            os.close(master)
        self.assertNotIn(PASSWORD.encode(), shown)
        self.assertEqual(server.handler.logins, [("LOGIN", True)])

    @staticmethod
    def read_until(descriptor, ending, quiet_seconds=0.5):
        """Reads until `ending`, or else until the other side closes or is
        quiet for `quiet_seconds`."""
        seen = b""
        while ending is None or not seen.endswith(ending):
            ready, _, _ = select.select([descriptor], [], [], 10 if ending else quiet_seconds)
            if not ready:
                break
            try:
                chunk = os.read(descriptor, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        return seen


class LogAndSentencesTest(ToolTest):
    """The per-user log file, and the sentences of failures found here."""

    def test_the_log_is_the_users_own(self):
        state = self.path("state")
        cases = [("with the content", [], True), ("--no-log-content", ["--no-log-content"], False)]
        for name, more, logged in cases:
            with self.subTest(name), CaptureServer() as server:
                run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                    "--from", SENDER, "--to", "a@quendo.test",
                                    "--subject", "Quarterly figures " + name, *more,
                                    environment={"XDG_STATE_HOME": state})
                self.assertEqual(run.returncode, 0, run.stderr)
                log = os.path.join(state, "quendo", "quendo-send.log")
                self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
                self.assertEqual(os.stat(os.path.dirname(log)).st_mode & 0o777, 0o700)
                with open(log, "rb") as text:
                    self.assertEqual(("Quarterly figures " + name).encode() in text.read(), logged)
        # Without XDG_STATE_HOME the log is below the home folder.
        with CaptureServer() as server:
            run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                "--from", SENDER, "--to", "a@quendo.test")
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.home, ".local", "state", "quendo",
                                                    "quendo-send.log")))

    def test_failure_sentences(self):
        closed6 = socket.socket(socket.AF_INET6)
        closed6.bind(("::1", 0))
        closed6_port = closed6.getsockname()[1]
        closed6.close()
        # A listener whose queue is full never answers a connection.
        full = socket.socket()
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        queued = socket.create_connection(full.getsockname())
        self.addCleanup(full.close)
        self.addCleanup(queued.close)
        missing = self.path("missing.txt")
        cases = [
            ("IPv6 in brackets", ["--server", "::1", "--port", str(closed6_port)], 3,
             "cannot connect to [::1]:%d: connection refused" % closed6_port),
            ("a time-out", ["--server", "127.0.0.1", "--port", str(full.getsockname()[1]),
                            "--timeout", "1"], 3,
             "cannot connect to 127.0.0.1:%d: no answer within 1000 ms" % full.getsockname()[1]),
            ("a missing body file", ["--server", "127.0.0.1", "--body-file", missing], 8,
             "cannot read %s: the file does not exist" % missing),
            ("a body file that is a folder", ["--server", "127.0.0.1", "--body-file", self.home],
             8, "cannot read %s: it is a folder" % self.home),
            ("a missing inline file", ["--server", "127.0.0.1", "--port", str(unused_port()),
                                       "--inline", missing + "=logo"], 8,
             "attachment %s cannot be read" % missing),
        ]
        for name, more, status, printed in cases:
            with self.subTest(name):
                run = self.run_tool("--from", SENDER, "--to", "a@quendo.test", *more)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(("quendo-send: " + printed).encode(), run.stderr)

    def test_no_verify_warns_on_standard_error(self):
        for more, warned in (([], False), (["--no-verify"], True)):
            with self.subTest(more=more), CaptureServer() as server:
                run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                    "--from", SENDER, "--to", "a@quendo.test", *more)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(b"certificate is not verified" in run.stderr, warned)


class OutboxFlushTest(ToolTest):
    """A message queued with a login is delivered by the flush that holds its
    account's password (taken as a send takes it), and by no other flush."""

    def queue_with_login(self, server, outbox):
        # The queueing process's worker may try the message before the
        # program ends; with a wrong password that try is refused and the
        # message stays queued (the outbox keeps no password of its own).
        run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port), "--from", SENDER,
                            "--to", "a@quendo.test", "--login", "--user", USER,
                            "--outbox", outbox, "--queue",
                            environment={"QUENDO_PASSWORD": "not-" + PASSWORD})
        self.assertEqual(run.returncode, 0, run.stderr)

    def state_of_only_message(self, outbox):
        run = self.run_tool("outbox", "list", "--outbox", outbox)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        return lines[0].split()[1]

    def test_flush_logs_in_with_the_accounts_password(self):
        private = self.write("private", PASSWORD + "\n")

        def account(port, user=USER):
            return ("--server", "127.0.0.1", "--port", str(port), "--user", user)

        def configured(port):
            return ("--config", self.write("config", "account default\nserver 127.0.0.1\n"
                                           "port %d\nuser %s\npassword_command echo %s\n"
                                           % (port, USER, PASSWORD)))
        # name, flush's arguments for the server's port, environment, exit
        # status, whether the message is then delivered
        cases = [
            ("QUENDO_PASSWORD", account, {"QUENDO_PASSWORD": PASSWORD}, 0, True),
            ("--password-file", lambda port: account(port) + ("--password-file", private), {},
             0, True),
            ("--password-env", lambda port: account(port) + ("--password-env", "MINE"),
             {"MINE": PASSWORD, "QUENDO_PASSWORD": "wrong"}, 0, True),
            ("the configuration's account", configured, {}, 0, True),
            ("no account", lambda port: (), {"QUENDO_PASSWORD": PASSWORD}, 1, False),
            ("no password", account, {}, 2, False),
            ("another account", lambda port: account(port, "bob"),
             {"QUENDO_PASSWORD": PASSWORD}, 1, False),
        ]
        for name, flush_arguments, environment, status, delivered in cases:
            with self.subTest(name), CaptureServer(user=USER, password=PASSWORD,
                                                   auth_required=True) as server:
                outbox = self.path("outbox-" + name.replace(" ", "-"))
                self.queue_with_login(server, outbox)
                run = self.run_tool("outbox", "flush", "--outbox", outbox, "--timeout", "10",
                                    *flush_arguments(server.port), environment=environment)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(self.state_of_only_message(outbox),
                                 "delivered" if delivered else "queued")
                self.assertEqual(len(server.messages), 1 if delivered else 0)
                if delivered:
                    self.assertEqual(server.messages[0]["login"], USER)


def unused_port():
    """A port of 127.0.0.1 that nobody listens on."""
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    return port


class ComposedMessageTest(ToolTest):
    """--inline, --dry-run and --save: the message the library composes."""

    def send(self, server_port, *more):
        return self.run_tool("--server", "127.0.0.1", "--port", str(server_port), "--from",
                             SENDER, "--to", "a@quendo.test", "-s", "Figures", *more)

    def test_inline_files_make_multipart_related_with_their_content_ids(self):
        self.write_bytes("logo.png", b"\x89PNG-bytes")
        cases = [("the base name", "logo.png", "logo.png"),
                 ("a chosen id", "logo.png=brand", "brand")]
        for name, argument, content_id in cases:
            with self.subTest(name), CaptureServer() as server:
                html = self.write("page.html", '<p><img src="cid:%s"></p>' % content_id)
                run = self.send(server.port, "--body", "plain", "--html-file", html,
                                "--inline", self.path(argument))
                self.assertEqual(run.returncode, 0, run.stderr)
                _, message = self.only_message(server)
                self.assertEqual(message.get_content_type(), "multipart/alternative")
                text, related = message.get_payload()
                self.assertEqual(text.get_content().strip(), "plain")
                self.assertEqual(related.get_content_type(), "multipart/related")
                page, image = related.get_payload()
                self.assertIn("cid:" + content_id, page.get_content())
                self.assertEqual(image["Content-ID"], "<%s>" % content_id)
                self.assertEqual(image.get_content_disposition(), "inline")
                self.assertEqual(image.get_content(), b"\x89PNG-bytes")

    def test_dry_run_prints_the_message_and_connects_to_nothing(self):
        saved = self.path("dry.eml")
        run = self.send(unused_port(), "--body", "see\n.a dot line\n", "--dry-run", "--save",
                        saved)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(saved, "rb") as file:
            self.assertEqual(file.read(), run.stdout)
        self.assertEqual(parse_message(run.stdout)["Subject"], "Figures")
        # Before SMTP's transparency: the dot is not doubled.
        self.assertTrue(run.stdout.endswith(b"\r\n\r\nsee\r\n.a dot line\r\n"), run.stdout)
        self.assertEqual(run.stderr, b"")

    def test_save_writes_what_is_sent(self):
        saved = self.path("sent.eml")
        with CaptureServer() as server:
            run = self.send(server.port, "--body", "kept\n.and sent\n", "--save", saved)
            self.assertEqual(run.returncode, 0, run.stderr)
            record, _ = self.only_message(server)
        with open(saved, "rb") as file:
            self.assertEqual(file.read(), record["content"])

    def test_a_save_that_cannot_be_written_sends_nothing(self):
        with CaptureServer() as server:
            run = self.send(server.port, "--save", self.path("no/such/folder/x.eml"))
            self.assertEqual(run.returncode, 8, run.stderr)
            self.assertIn(b"cannot write", run.stderr)
            self.assertEqual(server.transcript(), [])


class RawMessageTest(ToolTest):
    """--raw: a ready message, with the command line's addresses as its envelope."""

    READY = (b"From: Shown <shown@quendo.test>\r\nTo: listed@quendo.test\r\n"
             b"Subject: Ready made\r\nMessage-ID: <ready.7@quendo.test>\r\n\r\n"
             b"first line\r\n.a dot line\r\nlast line\r\n")

    def test_the_ready_bytes_go_to_the_envelope(self):
        cases = [
            ("a file", lambda: [self.write_bytes("ready.eml", self.READY)], b""),
            ("standard input, LF alone", lambda: ["-"], self.READY.replace(b"\r\n", b"\n")),
        ]
        for name, source, stdin in cases:
            with self.subTest(name), CaptureServer() as server:
                run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port),
                                    "--from", SENDER, "--to", "a@quendo.test", "--cc",
                                    "c@quendo.test", "--bcc", "b@quendo.test", "--raw",
                                    *source(), stdin=stdin)
                self.assertEqual(run.returncode, 0, run.stderr)
                record, _ = self.only_message(server)
                self.assertEqual(record["mail_from"], SENDER)
                self.assertEqual(record["rcpt_tos"],
                                 ["a@quendo.test", "c@quendo.test", "b@quendo.test"])
                self.assertEqual(record["content"], self.READY)


class JsonOutcomeTest(ToolTest):
    """--json: one object on standard output, whatever the outcome."""

    def test_outcomes(self):
        port = unused_port()
        cases = [
            ("sent", {}, [], ["a@quendo.test"], 0,
             dict(status="sent", kind="none", number=0, accepted=["a@quendo.test"], refused=[])),
            ("a refused recipient", dict(reject_recipients={"no@quendo.test"}), [],
             ["a@quendo.test", "no@quendo.test"], 6,
             dict(status="failed", kind="recipient",
                  refused=[{"address": "no@quendo.test", "reply": "550 5.1.1 No such user here"}])),
            ("delivered to the others", dict(reject_recipients={"no@quendo.test"}),
             ["--partial-delivery"], ["a@quendo.test", "no@quendo.test"], 0,
             dict(status="partial", accepted=["a@quendo.test"],
                  refused=[{"address": "no@quendo.test", "reply": "550 5.1.1 No such user here"}])),
            ("no connection", None, [], ["a@quendo.test"], 3,
             dict(status="failed", kind="connect", queue_id="", accepted=[], refused=[])),
        ]
        for name, server_options, more, recipients, status, expected in cases:
            with self.subTest(name):
                server = CaptureServer(**server_options).start() if server_options is not None \
                    else None
                try:
                    run = self.run_tool("--server", "127.0.0.1", "--port",
                                        str(server.port if server else port), "--from", SENDER,
                                        "--to", ",".join(recipients), "--json", *more)
                finally:
                    if server:
                        server.stop()
                self.assertEqual(run.returncode, status, run.stderr)
                outcome = json.loads(run.stdout)
                self.assertEqual(set(outcome), {"status", "number", "kind", "sentence",
                                                "message_id", "queue_id", "accepted", "refused"})
                for key, value in expected.items():
                    self.assertEqual(outcome[key], value, key)
                self.assertEqual(outcome["number"] == 0, status == 0, outcome)
                self.assertEqual(outcome["sentence"] == "", outcome["status"] == "sent", outcome)
                if server and server.messages:
                    message = parse_message(server.messages[0]["content"])
                    self.assertEqual("<%s>" % outcome["message_id"], message["Message-ID"])


class SlowDataServer:
    """Takes a message as far as DATA, then reads its text slowly until the
    first `signal_after` bytes are in (and `reached` is set), then at full
    speed until the client ends the connection; keeps all it read."""

    def __init__(self, signal_after):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(RUN_SECONDS)
        self.port = self.listener.getsockname()[1]
        self.signal_after = signal_after
        self.data = b""
        self.reached = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(RUN_SECONDS)
            connection.sendall(b"220 slow ready\r\n")
            commands = connection.makefile("rb")
            for line in commands:
                if line.upper().startswith(b"DATA"):
                    connection.sendall(b"354 go ahead\r\n")
                    break
                connection.sendall(b"250 ok\r\n")
            self.read_text(commands)

    def read_text(self, stream):
        try:
            while True:
                chunk = stream.read1(4096 if not self.reached.is_set() else 1 << 16)
                if not chunk:
                    return
                self.data += chunk
                if len(self.data) >= self.signal_after:
                    self.reached.set()
                else:
                    time.sleep(0.005)
        except OSError:
            return
        finally:
            self.reached.set()

    def close(self):
        self.listener.close()
        self.thread.join(RUN_SECONDS)


class ProgressAndCancelTest(ToolTest):
    """Ctrl-C while a big message goes out, and the progress line a terminal shows."""

    def big_attachment(self, size):
        path = self.path("big.bin")
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        return path

    def test_ctrl_c_cancels_the_send_and_nothing_is_delivered(self):
        server = SlowDataServer(signal_after=256 * 1024)
        self.addCleanup(server.close)
        tool = subprocess.Popen([PROGRAM, "--server", "127.0.0.1", "--port", str(server.port),
                                 "--from", SENDER, "--to", "a@quendo.test",
                                 "-a", self.big_attachment(16 * 1024 * 1024)],
                                env=self.environment(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(server.reached.wait(RUN_SECONDS), "the message text never came")
            tool.send_signal(signal.SIGINT)
            _, stderr = tool.communicate(timeout=RUN_SECONDS)
        finally:
            tool.kill()
        server.close()
        self.assertEqual(tool.returncode, 10, stderr)
        self.assertIn(b"cancelled", stderr)
        self.assertGreater(len(server.data), 0)
        self.assertNotIn(b"\r\n.\r\n", server.data)
        self.assertLess(len(server.data), 16 * 1024 * 1024)

    def test_the_progress_line_on_a_terminal(self):
        cases = [("over 1 MiB", 2 * 1024 * 1024, True), ("a small message", 1024, False)]
        for name, size, shown in cases:
            with self.subTest(name), CaptureServer() as server:
                master, slave = pty.openpty()
                tool = subprocess.Popen(
                    [PROGRAM, "--server", "127.0.0.1", "--port", str(server.port), "--from",
                     SENDER, "--to", "a@quendo.test", "-a", self.big_attachment(size)],
                    env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=slave)
                os.close(slave)
                seen = PasswordTest.read_until(master, None, RUN_SECONDS)
                os.close(master)
                self.assertEqual(tool.wait(RUN_SECONDS), 0, seen)
                tool.stdout.close()
                lines = [line for line in seen.split(b"\r") if line.strip()]
                self.assertEqual(bool(lines), shown, seen)
                if shown:
                    self.assertRegex(lines[-1], rb"^[0-9.]+ MiB of [0-9.]+ MiB \(100%\), "
                                                rb"[0-9.]+ [KMG]?i?B/s, 0:00 left +$")
                    self.assertRegex(lines[0], rb"^0 B of [0-9.]+ MiB \(0%\), ")
                    self.assertGreater(len(lines), 2, seen)
                    # The line is ended once the message is out.
                    self.assertTrue(seen.endswith(b"\n"), seen)


class HelpTest(ToolTest):
    def test_the_help_names_the_sub_commands_and_the_cancel_status(self):
        run = self.run_tool("--help")
        self.assertEqual(run.returncode, 0)
        usage = run.stdout.split(b"\n\n")[0].split(b"\n")
        self.assertTrue(any(line.startswith(b"  or:  quendo-send oauth2 ") for line in usage))
        self.assertTrue(any(line.startswith(b"  or:  quendo-send outbox ") for line in usage))
        self.assertRegex(run.stdout, rb"\n  10 cancelled \(Ctrl-C\)")


class OneReplyServer:
    """Answers every connection with one line, then closes it."""

    def __init__(self, line):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.line = line
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            while True:
                connection, _ = self.listener.accept()
                connection.sendall(self.line)
                connection.close()
        except OSError:
            pass

    def close(self):
        self.listener.close()


class DoctorTest(ToolTest):
    """quendo-send doctor against local servers set up each way."""

    def doctor(self, port, *more):
        return self.run_tool("doctor", "--server", "127.0.0.1", "--port", str(port),
                             "--timeout", "5", *more)

    def test_what_each_server_offers(self):
        certificate, context = make_certificate(self.folder.name, "localhost", "IP:127.0.0.1")
        cases = [
            ("plain, with logins", dict(user=USER, password=PASSWORD), [],
             ["TCP: connected", "S: 220 ", "STARTTLS is not offered",
              "login methods: CRAM-MD5 LOGIN PLAIN"]),
            ("STARTTLS with a trusted certificate", dict(tls_context=context),
             ["--ca-file", certificate],
             ["S: 220 Ready to start TLS", "TLS: handshake and certificate check passed"]),
            ("STARTTLS with an unknown issuer", dict(tls_context=context), [],
             ["S: 220 Ready to start TLS", "TLS: failed: "]),
            ("TLS from the start", dict(tls_context=context, implicit_tls=True),
             ["--security", "tls", "--ca-file", certificate],
             ["TLS: handshake and certificate check passed", "S: 220 ", "EHLO doctor.invalid"]),
        ]
        for name, server_options, more, shown in cases:
            with self.subTest(name), CaptureServer(**server_options) as server:
                run = self.doctor(server.port, *more)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                for text in shown:
                    self.assertIn(text.encode(), run.stdout)
                # After a failed handshake there is no session left to end.
                self.assertEqual("C: QUIT" in server.transcript(), "failed" not in shown[-1])
                self.assertEqual(server.messages, [])

    def test_known_replies_are_explained_in_english_and_chinese(self):
        cases = [
            (b"421 4.3.2 Service not available, closing channel\r\n", "throttling",
             "\u9650\u6d41"),
            (b"554 DT:SPM 163 smtp, please see http://mail.163.com/help\r\n", "for spam",
             "\u5783\u573e\u90ae\u4ef6"),
        ]
        for line, english, chinese in cases:
            with self.subTest(english):
                server = OneReplyServer(line)
                self.addCleanup(server.close)
                run = self.doctor(server.port)
                self.assertIn(b"hint: ", run.stdout)
                self.assertIn(english.encode(), run.stdout)
                self.assertIn(chinese.encode(), run.stdout)

    def test_a_closed_port_is_reported_and_fails(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        run = self.doctor(port)
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"TCP: the connection was refused", run.stdout)

    def test_a_refused_login_of_a_send_carries_its_hint(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.run_tool("--server", "127.0.0.1", "--port", str(server.port), "--from",
                                SENDER, "--to", "a@quendo.test", "--login", "--user", USER,
                                environment={"QUENDO_PASSWORD": "wrong"})
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn(b"hint: The login was refused.", run.stderr)
        self.assertIn("\u6388\u6743\u7801".encode(), run.stderr)


def main():
    global PROGRAM
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quendo-send", required=True)
    arguments, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(arguments.quendo_send)
    run = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if run.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
