#!/usr/bin/python3
"""quendo-send with accounts whose OAuth 2.0 tokens the library fetches, and
its device-code sign-in, against the local token endpoint and the SMTP
server that takes only the endpoint's tokens (oauth_test_servers.py runs
this script beside them).

  quendo_send_oauth_test.py --quendo-send PATH [unittest arguments]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
# Every run is bounded well below ctest's own limit.
RUN_SECONDS = 30


def port(name):
    entries = dict(entry.split("=") for entry in os.environ["QUENDO_TLS_TEST_PORTS"].split(","))
    return int(entries[name])


def journal(name):
    path = os.path.join(os.environ["QUENDO_TLS_SMTP_JOURNALS"], name + ".journal")
    with open(path, encoding="utf-8") as lines:
        return lines.read().splitlines()


class TokenAccountTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="quendo-send-oauth-")
        self.addCleanup(self.folder.cleanup)

    def configuration(self, behaviour, client, more=""):
        path = os.path.join(self.folder.name, "config")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            out.write("account default\n"
                      "server 127.0.0.1\nport %d\nuser tim@example.test\n"
                      "oauth2_token_url https://localhost:%d/%s/token\n"
                      "oauth2_client_id %s\n"
                      "ca_file %s\n%s"
                      % (port("smtp"), port("token"), behaviour, client,
                         os.environ["QUENDO_TLS_TEST_CA"], more))
        return path

    def send(self, configuration):
        variables = {k: v for k, v in os.environ.items()
                     if k not in ("QUENDO_PASSWORD", "QUENDO_OAUTH2_CLIENT_SECRET")}
        variables["LOG4C_FILE"] = os.path.join(self.folder.name, "log")
        return subprocess.run(
            [PROGRAM, "--config", configuration, "-f", "sender@example.test", "-s", "Hi",
             "--body", "text", "rcpt@example.test"],
            env=variables, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=RUN_SECONDS)

    def test_the_refresh_token_comes_from_its_command_and_a_rotated_one_is_shown(self):
        run = self.send(self.configuration(
            "rotate", "tool-rotating", "oauth2_refresh_token_command printf 'rt-initial\\n'\n"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("oauth2_refresh_token = rt-rotated-1\n", run.stderr)
        self.assertIn("rotate tool-rotating refresh_token rt-initial", journal("token"))
        self.assertIn("AUTH XOAUTH2 inline accepted tim@example.test", journal("smtp"))

    def test_oauthbearer_when_the_account_names_it(self):
        run = self.send(self.configuration(
            "plain", "tool-bearer",
            "auth oauthbearer\noauth2_refresh_token_command echo rt-initial\n"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")

    def test_failures_have_their_exit_status_and_words(self):
        cases = [
            ("a failing command", "plain", "oauth2_refresh_token_command exit 3\n", 8,
             "the oauth2_refresh_token_command failed with exit status 3"),
            ("a refused refresh", "refuse", "oauth2_refresh_token_command echo rt-initial\n", 5,
             "invalid_grant (AADSTS70008: the refresh token has expired)"),
        ]
        for label, behaviour, more, status, words in cases:
            with self.subTest(label):
                run = self.send(self.configuration(behaviour, "tool-failing", more))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(words, run.stderr)

    def test_a_command_in_a_file_others_may_change_is_not_run(self):
        path = self.configuration("plain", "tool-exposed",
                                  "oauth2_refresh_token_command echo rt-initial\n")
        os.chmod(path, 0o622)
        run = self.send(path)
        self.assertEqual(run.returncode, 8, run.stderr)
        self.assertIn("holds a oauth2_refresh_token_command and may be changed by others",
                      run.stderr)

    def test_the_device_code_sign_in_prints_the_refresh_token(self):
        base = "https://localhost:%d/plain/" % port("token")
        run = subprocess.run(
            [PROGRAM, "oauth2", "login", "--client-id", "tool-device", "--device-code-url",
             base + "devicecode", "--token-url", base + "token", "--scope", "mail",
             "--ca-file", os.environ["QUENDO_TLS_TEST_CA"]],
            capture_output=True, text=True, timeout=RUN_SECONDS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "oauth2_refresh_token = rt-device-1\n")
        self.assertIn("enter the code QUEN-DO42", run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quendo-send", required=True)
    known, rest = parser.parse_known_args()
    PROGRAM = known.quendo_send
    unittest.main(argv=[sys.argv[0]] + rest)
