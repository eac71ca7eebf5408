-- Torvel main database (SQLite and PostgreSQL alike). Every column the console reads is text; reads by
-- position depend on the column order below, so keep it.
CREATE TABLE KONGZHI (
  lianjie TEXT,
  name TEXT,
  ctl_ip TEXT,
  computer_ip TEXT,
  kaiji TEXT,
  tou TEXT,
  video TEXT,
  "note" TEXT,
  tai TEXT,
  socket_no TEXT,
  chuanglian TEXT,
  dengguang1 TEXT,
  dengguang2 TEXT,
  luxiang TEXT,
  luyin TEXT,
  meiti TEXT,
  moni TEXT,
  shuzi TEXT,
  yinmu TEXT,
  shouming TEXT,
  shijian TEXT,
  CtIp TEXT,
  CtPort TEXT,
  CoIp TEXT,
  CoPort TEXT,
  beiyong TEXT,
  Tree TEXT,
  Yichang TEXT,
  jiankong TEXT
);
CREATE INDEX KONGZHI_ctl_ip ON KONGZHI (ctl_ip);
CREATE TABLE ZKKIND (
  IPADDR TEXT,
  ZKKIND TEXT
);
CREATE INDEX ZKKIND_IPADDR ON ZKKIND (IPADDR);
CREATE TABLE zuming (
  name TEXT
);
CREATE TABLE GaiName (
  name TEXT
);
CREATE TABLE user_tab (
  id TEXT,
  quanxian TEXT,
  password TEXT
);
CREATE TABLE ka_tab (
  kahao TEXT,
  name TEXT,
  beizhu TEXT
);
CREATE TABLE ka_manage (
  cardid TEXT,
  RoomName TEXT,
  RoomIP TEXT,
  memo TEXT,
  MState TEXT
);
CREATE TABLE shuaka (
  kahao TEXT,
  opentime TEXT,
  room TEXT
);
CREATE TABLE kebiao (
  start TEXT
);
INSERT INTO kebiao (start) VALUES ('0');
CREATE TABLE kebiao_101 (name TEXT);
CREATE TABLE kebiao_102 (name TEXT);
CREATE TABLE kebiao_103 (name TEXT);
CREATE TABLE kebiao_104 (name TEXT);
CREATE TABLE kebiao_105 (name TEXT);
CREATE TABLE kebiao_106 (name TEXT);
CREATE TABLE kebiao_107 (name TEXT);
CREATE TABLE kebiao_108 (name TEXT);
CREATE TABLE kebiao_109 (name TEXT);
CREATE TABLE kebiao_110 (name TEXT);
CREATE TABLE kebiao_111 (name TEXT);
CREATE TABLE kebiao_112 (name TEXT);
CREATE TABLE kebiao_201 (name TEXT);
CREATE TABLE kebiao_202 (name TEXT);
CREATE TABLE kebiao_203 (name TEXT);
CREATE TABLE kebiao_204 (name TEXT);
CREATE TABLE kebiao_205 (name TEXT);
CREATE TABLE kebiao_206 (name TEXT);
CREATE TABLE kebiao_207 (name TEXT);
CREATE TABLE kebiao_208 (name TEXT);
CREATE TABLE kebiao_209 (name TEXT);
CREATE TABLE kebiao_210 (name TEXT);
CREATE TABLE kebiao_211 (name TEXT);
CREATE TABLE kebiao_212 (name TEXT);
CREATE TABLE kebiao_301 (name TEXT);
CREATE TABLE kebiao_302 (name TEXT);
CREATE TABLE kebiao_303 (name TEXT);
CREATE TABLE kebiao_304 (name TEXT);
CREATE TABLE kebiao_305 (name TEXT);
CREATE TABLE kebiao_306 (name TEXT);
CREATE TABLE kebiao_307 (name TEXT);
CREATE TABLE kebiao_308 (name TEXT);
CREATE TABLE kebiao_309 (name TEXT);
CREATE TABLE kebiao_310 (name TEXT);
CREATE TABLE kebiao_311 (name TEXT);
CREATE TABLE kebiao_312 (name TEXT);
CREATE TABLE kebiao_401 (name TEXT);
CREATE TABLE kebiao_402 (name TEXT);
CREATE TABLE kebiao_403 (name TEXT);
CREATE TABLE kebiao_404 (name TEXT);
CREATE TABLE kebiao_405 (name TEXT);
CREATE TABLE kebiao_406 (name TEXT);
CREATE TABLE kebiao_407 (name TEXT);
CREATE TABLE kebiao_408 (name TEXT);
CREATE TABLE kebiao_409 (name TEXT);
CREATE TABLE kebiao_410 (name TEXT);
CREATE TABLE kebiao_411 (name TEXT);
CREATE TABLE kebiao_412 (name TEXT);
CREATE TABLE kebiao_501 (name TEXT);
CREATE TABLE kebiao_502 (name TEXT);
CREATE TABLE kebiao_503 (name TEXT);
CREATE TABLE kebiao_504 (name TEXT);
CREATE TABLE kebiao_505 (name TEXT);
CREATE TABLE kebiao_506 (name TEXT);
CREATE TABLE kebiao_507 (name TEXT);
CREATE TABLE kebiao_508 (name TEXT);
CREATE TABLE kebiao_509 (name TEXT);
CREATE TABLE kebiao_510 (name TEXT);
CREATE TABLE kebiao_511 (name TEXT);
CREATE TABLE kebiao_512 (name TEXT);
CREATE TABLE kebiao_601 (name TEXT);
CREATE TABLE kebiao_602 (name TEXT);
CREATE TABLE kebiao_603 (name TEXT);
CREATE TABLE kebiao_604 (name TEXT);
CREATE TABLE kebiao_605 (name TEXT);
CREATE TABLE kebiao_606 (name TEXT);
CREATE TABLE kebiao_607 (name TEXT);
CREATE TABLE kebiao_608 (name TEXT);
CREATE TABLE kebiao_609 (name TEXT);
CREATE TABLE kebiao_610 (name TEXT);
CREATE TABLE kebiao_611 (name TEXT);
CREATE TABLE kebiao_612 (name TEXT);
CREATE TABLE kebiao_701 (name TEXT);
CREATE TABLE kebiao_702 (name TEXT);
CREATE TABLE kebiao_703 (name TEXT);
CREATE TABLE kebiao_704 (name TEXT);
CREATE TABLE kebiao_705 (name TEXT);
CREATE TABLE kebiao_706 (name TEXT);
CREATE TABLE kebiao_707 (name TEXT);
CREATE TABLE kebiao_708 (name TEXT);
CREATE TABLE kebiao_709 (name TEXT);
CREATE TABLE kebiao_710 (name TEXT);
CREATE TABLE kebiao_711 (name TEXT);
CREATE TABLE kebiao_712 (name TEXT);
CREATE TABLE shijianbiao (
  number TEXT,
  on_hour TEXT,
  on_min TEXT,
  off_hour TEXT,
  off_min TEXT
);
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('1', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('2', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('3', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('4', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('5', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('6', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('7', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('8', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('9', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('10', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('11', '0', '0', '0', '0');
INSERT INTO shijianbiao (number, on_hour, on_min, off_hour, off_min) VALUES ('12', '0', '0', '0', '0');
CREATE TABLE Table_Log (
  riqi TEXT,
  shijian TEXT,
  mingcheng TEXT,
  mubiao TEXT,
  caozuo TEXT,
  xitong TEXT,
  zhongkong TEXT,
  touyingyi TEXT,
  yingdieji TEXT,
  bijiben TEXT,
  taishiji TEXT,
  chuanglian TEXT,
  dengguang1 TEXT,
  dengguang2 TEXT,
  luxiangji TEXT,
  luyinji TEXT,
  meiti TEXT,
  monizhantai TEXT,
  shuzizhantai TEXT,
  yinmu TEXT,
  anjian TEXT,
  wangye TEXT,
  gaojing TEXT
);
CREATE TABLE DeviceConfig (
  DeviceName TEXT,
  lLoginID TEXT,
  chLoginUserName TEXT,
  chLoginPwd TEXT,
  chDeviceIP TEXT,
  lDevicePort TEXT,
  lRealHandle TEXT,
  chSerialNumber TEXT,
  byChanNum TEXT,
  byStartChan TEXT,
  byAlarmInPortNum TEXT,
  byAlarmOutPortNum TEXT,
  byDiskNum TEXT,
  byDVRType TEXT,
  chDeviceMultiIP TEXT,
  lChannel TEXT,
  chMemo TEXT,
  m_iDeviceIndex TEXT
);
-- Several consoles on one PostgreSQL database: the holder of the lease (one row), and the
-- minute whose schedule steps were run last, and by which console (one row). Older
-- databases get them when first used.
CREATE TABLE torvel_lease (
  slot INTEGER PRIMARY KEY,
  name TEXT,
  address TEXT,
  started TEXT,
  heartbeat TEXT,
  pid TEXT
);
CREATE TABLE torvel_schedule_step (
  slot INTEGER PRIMARY KEY,
  step TEXT,
  console TEXT,
  run_at TEXT
);
CREATE TABLE config_q (
  speed_h TEXT,
  speed_w TEXT,
  kind_q TEXT,
  address_q TEXT
);
INSERT INTO config_q (speed_h, speed_w, kind_q, address_q) VALUES ('0', '0', '0', '0');
CREATE VIEW VIEW_CARDINFO AS
  SELECT m.cardid, m.RoomName, m.RoomIP, m.memo, m.MState, t.kahao, t.name, t.beizhu
  FROM ka_manage m JOIN ka_tab t ON t.kahao = m.cardid;
CREATE VIEW V_SHUAKA AS
  SELECT k.name AS roomname, s.kahao, s.room, t.name AS teacher, s.opentime
  FROM shuaka s LEFT JOIN KONGZHI k ON k.ctl_ip = s.room LEFT JOIN ka_tab t ON t.kahao = s.kahao;
CREATE VIEW V_DEVICECONFIG AS
  SELECT k.lianjie, k.name, k.ctl_ip, k.computer_ip, k.kaiji, k.tou, k.video, k."note", k.tai, k.socket_no, k.chuanglian, k.dengguang1, k.dengguang2, k.luxiang, k.luyin, k.meiti, k.moni, k.shuzi, k.yinmu, k.shouming, k.shijian, k.CtIp, k.CtPort, k.CoIp, k.CoPort, k.beiyong, k.Tree, k.Yichang, k.jiankong,
         d.DeviceName, d.lLoginID, d.chLoginUserName, d.chLoginPwd, d.chDeviceIP, d.lDevicePort, d.lRealHandle, d.chSerialNumber, d.byChanNum, d.byStartChan, d.byAlarmInPortNum, d.byAlarmOutPortNum, d.byDiskNum, d.byDVRType, d.chDeviceMultiIP, d.lChannel, d.chMemo, d.m_iDeviceIndex
  FROM KONGZHI k JOIN DeviceConfig d ON d.chDeviceIP = k.computer_ip;
