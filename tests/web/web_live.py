#!/usr/bin/python3
"""The web side with real outside parts, against web_test_console:

  web_live.py browser CONSOLE [--screenshot PNG]   Debian's chromium, headless, driven by
      selenium: logs in, sees a classroom's door alarm appear without a reload within two
      seconds; optionally saves a phone-sized screenshot of the page.
  web_live.py prometheus CONSOLE                   promtool accepts /metrics, and a real
      Prometheus server scraping it with the bearer token answers the in-alarm gauge.

Exits 77 (skipped) when chromium/chromedriver or prometheus/promtool are not installed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77


def report10(ip, alarm, power=1):
    """A controller's 10 feedback report: power, the alarm byte (1 cleared, 0x32 door)."""
    return b"QMTRDZFH" + bytes(int(p) for p in ip.split(".")) + bytes([0, power]) + bytes(12) + bytes([alarm])


def send_report(udp_port, ip, alarm, power=1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 0))
    s.sendto(report10(ip, alarm, power), ("127.0.0.1", udp_port))
    s.close()


def free_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Console:
    def __init__(self, program, *args):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().split()
        if not line or line[0] != "READY":
            raise SystemExit("web_test_console did not start")
        self.http, self.udp = int(line[1]), int(line[2])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http, path)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def browser(program, screenshot=None):
    driver_path = shutil.which("chromedriver")
    chromium = shutil.which("chromium")
    if not driver_path or not chromium:
        print("SKIP: chromium or chromedriver not installed")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    console = Console(program)
    profile = tempfile.mkdtemp(prefix="torvel-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=390,844", "--lang=zh-CN"):
        opts.add_argument(flag)
    driver = webdriver.Chrome(service=Service(driver_path), options=opts)
    try:
        driver.get(console.url("/"))
        assert driver.current_url.endswith("/login"), driver.current_url
        driver.find_element(By.ID, "user").send_keys("tr")
        driver.find_element(By.ID, "password").send_keys("demo")
        driver.find_element(By.ID, "login").click()
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '.tile[data-ip="127.0.1.2"]'))
        cookie = [c for c in driver.get_cookies() if c["name"] == "torvel_session"][0]
        assert cookie["httpOnly"] and cookie.get("sameSite") == "Strict", cookie
        assert driver.execute_script("return document.cookie") == "", "the session cookie is readable by scripts"

        # Most classrooms report in, powered; then the page is marked so a reload would show.
        for n in range(1, 11):
            send_report(console.udp, "127.0.1.%d" % n, 1, power=0 if n in (4, 7) else 1)
        WebDriverWait(driver, 5).until(
            lambda d: "powered" in d.find_element(By.CSS_SELECTOR, '.tile[data-ip="127.0.1.2"]').get_attribute("class"))
        driver.execute_script("window.__notReloaded = true;")

        started = time.monotonic()
        send_report(console.udp, "127.0.1.2", 0x32)
        WebDriverWait(driver, 2, poll_frequency=0.05).until(
            lambda d: "教室门被异常打开" in d.find_element(By.ID, "alarms").text)
        elapsed = time.monotonic() - started
        tile = driver.find_element(By.CSS_SELECTOR, '.tile[data-ip="127.0.1.2"]')
        assert "alarm" in tile.get_attribute("class"), tile.get_attribute("class")
        assert driver.execute_script("return window.__notReloaded === true;"), "the page was reloaded"
        print("door alarm shown after %.2f s" % elapsed)
        assert elapsed <= 2.0

        # The search box narrows the tiles.
        driver.find_element(By.ID, "search").send_keys("102")
        visible = [t for t in driver.find_elements(By.CSS_SELECTOR, ".tile[data-ip]") if t.is_displayed()]
        assert [t.get_attribute("data-ip") for t in visible] == ["127.0.1.2"], [t.get_attribute("data-ip") for t in visible]
        driver.find_element(By.ID, "search").clear()
        driver.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")

        # Within each group the tiles stand in the console list's order (by controller address).
        for ips in driver.execute_script(
                "return [...document.querySelectorAll('.tiles')].map(t => [...t.children].map(c => c.dataset.ip))"):
            assert ips == sorted(ips), ips

        if screenshot:
            driver.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(390, min(max(height + 100, 844), 1600))
            time.sleep(0.3)
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)
        # A campus of 20,000: a snapshot again (every classroom known) costs its size, not its
        # square, and one change costs one classroom.
        timing = driver.execute_script('''
            const big = [];
            for (let i = 0; i < 20000; i++)
              big.push({ip: '10.' + (i >> 16) + '.' + ((i >> 8) & 255) + '.' + (i & 255), n: '教室' + i,
                        g: '楼' + (i % 40), l: 1, p: i % 2, t: 0, a: 1, c: '', s: 0, u: 0, f: 0, d: 0});
            applySnapshot({rooms: big, db: 'up'});
            const t0 = performance.now();
            applySnapshot({rooms: big, db: 'up'});
            const t1 = performance.now();
            applyRooms([Object.assign({}, big[12345], {p: 1, c: '教室门被异常打开', a: 2, s: Date.now()})]);
            const t2 = performance.now();
            return [t1 - t0, t2 - t1];''')
        print("20,000 classrooms: snapshot again %.0f ms, one change %.1f ms" % (timing[0], timing[1]))
        assert timing[0] < 3000 and timing[1] < 50, timing
    finally:
        driver.quit()
        console.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


def prometheus(program):
    prom, promtool = shutil.which("prometheus"), shutil.which("promtool")
    if not prom or not promtool:
        print("SKIP: prometheus or promtool not installed")
        return SKIP
    token = "test-token-" + os.urandom(8).hex()
    console = Console(program, "--metrics-token", token)
    work = tempfile.mkdtemp(prefix="torvel-prometheus-")
    server = None
    try:
        req = urllib.request.Request(console.url("/metrics"), headers={"Authorization": "Bearer " + token})
        text = urllib.request.urlopen(req, timeout=5).read()
        check = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True)
        print(check.stdout.decode(), check.stderr.decode())
        assert check.returncode == 0 and not check.stdout.strip(), "promtool refused the exposition"

        send_report(console.udp, "127.0.1.3", 0x32)
        port = free_tcp_port()
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write("""global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: torvel
    authorization:
      type: Bearer
      credentials: %s
    static_configs:
      - targets: ['127.0.0.1:%d']
""" % (token, console.http))
        server = subprocess.Popen([prom, "--config.file=" + os.path.join(work, "prometheus.yml"),
                                   "--storage.tsdb.path=" + os.path.join(work, "data"),
                                   "--web.listen-address=127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))
        query = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote('sum(torvel_classrooms_in_alarm{job="torvel"})'))
        deadline = time.monotonic() + 60
        value = None
        while time.monotonic() < deadline:
            try:
                answer = json.load(urllib.request.urlopen(query, timeout=2))
                result = answer["data"]["result"]
                if result:
                    value = result[0]["value"][1]
                    if value == "1":
                        break
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.5)
        print("sum(torvel_classrooms_in_alarm) =", value)
        assert value == "1", open(os.path.join(work, "log")).read()[-2000:]
    finally:
        if server:
            server.terminate()
            server.wait(timeout=20)
        console.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    if sys.argv[1] == "browser":
        shot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
        sys.exit(browser(sys.argv[2], shot))
    if sys.argv[1] == "prometheus":
        sys.exit(prometheus(sys.argv[2]))
    raise SystemExit(__doc__)
