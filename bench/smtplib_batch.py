"""Python's smtplib sending one message many times over one SMTP object.

Usage: smtplib_batch.py PORT COUNT MESSAGE_FILE
Connects to 127.0.0.1:PORT, sends the file's bytes COUNT times (one
recipient), quits, and prints the seconds from the connection to the QUIT,
interpreter start-up left out.
"""
import smtplib
import sys
import time


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(path, "rb") as source:
        message = source.read()
    start = time.perf_counter()
    client = smtplib.SMTP("127.0.0.1", port)
    for _ in range(count):
        client.sendmail("sender@quendo.test", ["a@quendo.test"], message)
    client.quit()
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
