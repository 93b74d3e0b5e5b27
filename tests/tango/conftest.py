"""A real Tango control system inside the test's network namespace: Debian's
database server on MariaDB, started on free loopback ports and removed after the
tests; lc-simulator and lc-tango in their own processes."""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simprocess import Simulator, ctl  # noqa: E402,F401

TANGO = os.environ["LC_TANGO"]
SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
KINDS = {1: "sspd", 2: "sspd", 3: "biassource", 4: "controlline", 5: "heater",
         6: "temperature", 7: "temperature"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(what + " did not come up")
        time.sleep(0.1)


class TangoDatabase:
    """MariaDB with Tango's schema and Tango's DataBaseds in front of it."""

    def __init__(self, directory):
        self.directory = directory
        data = os.path.join(directory, "data")
        self.socket = os.path.join(directory, "mysqld.sock")
        os.makedirs(data)
        mysql = pwd.getpwnam("mysql")
        for path in (directory, data):
            os.chown(path, mysql.pw_uid, mysql.pw_gid)
        subprocess.run(["mariadb-install-db", "--user=mysql", "--datadir=" + data,
                        "--auth-root-authentication-method=normal"],
                       check=True, capture_output=True)
        sql_port = free_port()
        self.log = open(os.path.join(directory, "servers.log"), "ab")
        self.mariadb = subprocess.Popen(
            ["mariadbd", "--user=mysql", "--datadir=" + data, "--socket=" + self.socket,
             "--port=%d" % sql_port, "--bind-address=127.0.0.1",
             "--pid-file=" + os.path.join(directory, "mysqld.pid")],
            stdout=self.log, stderr=self.log)
        wait_for(lambda: os.path.exists(self.socket), 60, "MariaDB")
        password = "lumicrate-test"
        self.sql("CREATE DATABASE tango;"
                 + "".join("CREATE USER 'tango'@'%s' IDENTIFIED BY '%s';"
                           "GRANT ALL ON tango.* TO 'tango'@'%s';" % (host, password, host)
                           for host in ("%", "localhost")))
        with open(SCHEMA, "rb") as schema:
            subprocess.run(["mariadb", "-uroot", "--socket=" + self.socket, "tango"],
                           stdin=schema, check=True, capture_output=True)
        self.port = free_port()
        self.host = "127.0.0.1:%d" % self.port
        env = dict(os.environ, MYSQL_HOST="127.0.0.1:%d" % sql_port, MYSQL_USER="tango",
                   MYSQL_PASSWORD=password, MYSQL_DATABASE="tango", TANGO_HOST=self.host)
        self.databaseds = subprocess.Popen(
            ["/usr/lib/tango/DataBaseds", "2", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port],
            env=env, stdout=self.log, stderr=self.log)
        self.admin("--ping-database", "30")

    def sql(self, statements):
        subprocess.run(["mariadb", "-uroot", "--socket=" + self.socket, "-e", statements],
                       check=True, capture_output=True)

    def admin(self, *arguments):
        return subprocess.run(["tango_admin", *arguments], check=True, capture_output=True,
                              text=True, env=dict(os.environ, TANGO_HOST=self.host)).stdout

    def stop(self):
        for process in (self.databaseds, self.mariadb):
            process.terminate()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()


class DeviceServer:
    """lc-tango with an instance name, against a database or a devices file."""

    def __init__(self, directory, instance, arguments=(), env=None):
        self.log_path = os.path.join(directory, "lc-tango-%s.log" % instance)
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen([TANGO, instance, *arguments], env=env,
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("lc-tango did not start: " + self.output())
            if "Ready to accept request" in line:
                break

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        # Tango's own handling of SIGTERM ends the server cleanly.
        assert self.process.returncode == 0, self.output()[-4000:]
        # Under a sanitizer (scripts/tsan.sh) its reports fail the test that ran it.
        assert "Sanitizer" not in self.output(), self.output()[-4000:]


def device_name(address):
    return "lumicrate/%s/127-0-0-1-%d" % (KINDS[address], address)


@pytest.fixture(scope="session")
def workdir():
    directory = tempfile.mkdtemp(prefix="lc-tango-test-")
    # The database server runs as the user mysql, which must reach its directory.
    os.chmod(directory, 0o755)
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="session")
def database(workdir):
    if os.geteuid() != 0:
        pytest.skip("the database server runs as the user mysql, which needs root to start")
    db = TangoDatabase(os.path.join(workdir, "db"))
    # The client library takes its database from here once, at its first use.
    os.environ["TANGO_HOST"] = db.host
    yield db
    db.stop()


@pytest.fixture(scope="session")
def simulator(workdir):
    sim = Simulator(workdir)
    yield sim
    sim.stop()


@pytest.fixture(scope="session")
def server(workdir, database, simulator):
    """Seven devices for the seven kinds, registered with tango_admin."""
    names = [device_name(a) for a in KINDS]
    database.admin("--add-server", "lc-tango/test", "LumicrateModule", ",".join(names))
    for address, name in zip(KINDS, names):
        database.admin("--add-property", name, "UnitHost", "127.0.0.1")
        database.admin("--add-property", name, "UnitPort", str(simulator.port))
        database.admin("--add-property", name, "DeviceAddress", str(address))
        database.admin("--add-property", name, "Attempts", "2")
        database.admin("--add-property", name, "TimeoutMs", "300")
    process = DeviceServer(workdir, "test", env=dict(os.environ, TANGO_HOST=database.host))
    yield process
    process.stop()
