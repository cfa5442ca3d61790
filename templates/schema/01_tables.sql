-- Tables of an account set's database.
--
-- Run in the (new, empty) database of the account set; the scripts of this
-- folder run in file order and contain no USE, so the caller picks the
-- database (sqlcmd -d, tillbase-sql -d).
--
-- Base records (goods, partners, warehouses, employees, ...) are trees.
-- typeId is a path of five-digit steps: a top-level record is '00001', its
-- second child '0000100002'. ParId is the parent's typeId, '00000' at the
-- top. sonnum counts the children that exist, soncount the children ever
-- created (the next child gets step soncount + 1, so ids are never reused).
-- A record with sonnum = 0 is a leaf: the goods, partner or warehouse
-- itself; the others are classes. deleted = 1 hides a record everywhere.

SET NOCOUNT ON
GO

-- ---------------------------------------------------------------- system

-- System values by name (GetSysValue / SetSysValue).
CREATE TABLE sysdata (
  SubName  varchar(50)  NOT NULL PRIMARY KEY,
  SubValue varchar(255) NOT NULL DEFAULT '',
  Comment  varchar(100) NOT NULL DEFAULT '')
GO

-- System switches by number (p_gbl_CheckSysCon): Stat 1 = on.
CREATE TABLE syscon (
  ID      int          NOT NULL PRIMARY KEY,
  Name    varchar(100) NOT NULL DEFAULT '',
  Stat    int          NOT NULL DEFAULT 0,
  Comment varchar(100) NOT NULL DEFAULT '')
GO

-- Operators who log in at the clients. Password is compared exactly
-- (letter case and blanks count); an empty password matches only ''.
CREATE TABLE loginuser (
  OperatorID varchar(50) NOT NULL PRIMARY KEY,
  UserCode   varchar(50) NOT NULL DEFAULT '',
  FullName   varchar(66) NOT NULL DEFAULT '',
  Password   varchar(50) NOT NULL DEFAULT '',
  EtypeID    varchar(50) NOT NULL DEFAULT '',
  IsAdmin    int         NOT NULL DEFAULT 0,
  deleted    int         NOT NULL DEFAULT 0)
GO

-- What an operator may see. An operator with rows of a LimitType sees only
-- the records of that kind at or below the listed typeIds (and the classes
-- above them); without rows of a kind he sees every record of it.
-- LimitType: 'P' goods, 'B' partners, 'K' warehouses.
CREATE TABLE OperatorLimit (
  OperatorID varchar(50) NOT NULL,
  LimitType  varchar(2)  NOT NULL,
  TypeID     varchar(50) NOT NULL,
  PRIMARY KEY (OperatorID, LimitType, TypeID))
GO

-- Texts of the client programs by number, per program version; version 0
-- holds the texts every version shares.
CREATE TABLE t_Strings (
  Version  int           NOT NULL,
  StringNo int           NOT NULL,
  Strings  varchar(1000) NOT NULL DEFAULT '',
  PRIMARY KEY (Version, StringNo))
GO

CREATE TABLE t_Messages (
  Version   int           NOT NULL,
  MessageNo int           NOT NULL,
  Messages  varchar(1000) NOT NULL DEFAULT '',
  PRIMARY KEY (Version, MessageNo))
GO

-- Toolbar buttons and data types that the client programs build their
-- forms from.
CREATE TABLE t_ButtonType (
  Version    int          NOT NULL,
  ButtonID   int          NOT NULL,
  Caption    varchar(50)  NOT NULL DEFAULT '',
  Hint       varchar(100) NOT NULL DEFAULT '',
  ImageIndex int          NOT NULL DEFAULT -1,
  ShortCut   varchar(20)  NOT NULL DEFAULT '',
  PRIMARY KEY (Version, ButtonID))
GO

CREATE TABLE t_DataType (
  Version       int         NOT NULL,
  DataTypeID    int         NOT NULL,
  Name          varchar(50) NOT NULL DEFAULT '',
  DisplayFormat varchar(50) NOT NULL DEFAULT '',
  DecimalDigits int         NOT NULL DEFAULT 0,
  PRIMARY KEY (Version, DataTypeID))
GO

-- Column layout of the clients' forms (P_GBL_GetColName).
CREATE TABLE FormColumns (
  FormName  varchar(100) NOT NULL,
  ColIndex  int          NOT NULL,
  FieldName varchar(50)  NOT NULL,
  Caption   varchar(50)  NOT NULL DEFAULT '',
  Width     int          NOT NULL DEFAULT 80,
  Visible   int          NOT NULL DEFAULT 1,
  PRIMARY KEY (FormName, ColIndex))
GO

-- Closed years (F_Year_Close).
CREATE TABLE YearClose (
  CloseYear  int          NOT NULL PRIMARY KEY,
  CloseDate  varchar(19)  NOT NULL,
  OperatorID varchar(50)  NOT NULL DEFAULT '',
  Comment    varchar(255) NOT NULL DEFAULT '')
GO

-- ------------------------------------------------------------ base trees

-- Goods. PrePrice1 is the retail price, PrePrice2 the member price,
-- PrePrice3 to 6 the wholesale grades; RecPrice the latest purchase price,
-- DisRecPrice the lowest price a till may sell at. The assistant columns
-- point into PtypeAssistant (season, brand, ...), SizeGroupID into
-- SizeGroup.
CREATE TABLE ptype (
  typeId      varchar(50)   NOT NULL PRIMARY KEY,
  ParId       varchar(50)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  soncount    int           NOT NULL DEFAULT 0,
  sonnum      int           NOT NULL DEFAULT 0,
  usercode    varchar(50)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  PyCode      varchar(30)   NOT NULL DEFAULT '',
  Standard    varchar(60)   NOT NULL DEFAULT '',
  Type        varchar(30)   NOT NULL DEFAULT '',
  Area        varchar(30)   NOT NULL DEFAULT '',
  Unit1       varchar(8)    NOT NULL DEFAULT '',
  BarCode     varchar(50)   NOT NULL DEFAULT '',
  PrePrice1   numeric(18,4) NOT NULL DEFAULT 0,
  PrePrice2   numeric(18,4) NOT NULL DEFAULT 0,
  PrePrice3   numeric(18,4) NOT NULL DEFAULT 0,
  PrePrice4   numeric(18,4) NOT NULL DEFAULT 0,
  PrePrice5   numeric(18,4) NOT NULL DEFAULT 0,
  PrePrice6   numeric(18,4) NOT NULL DEFAULT 0,
  RecPrice    numeric(18,4) NOT NULL DEFAULT 0,
  DisRecPrice numeric(18,4) NOT NULL DEFAULT 0,
  CostMode    int           NOT NULL DEFAULT 0,
  SizeGroupID int           NOT NULL DEFAULT 0,
  SeasonID    int           NOT NULL DEFAULT 0,
  BrandID     int           NOT NULL DEFAULT 0,
  Ass3ID      int           NOT NULL DEFAULT 0,
  Ass4ID      int           NOT NULL DEFAULT 0,
  Ass5ID      int           NOT NULL DEFAULT 0,
  Ass6ID      int           NOT NULL DEFAULT 0,
  Ass7ID      int           NOT NULL DEFAULT 0,
  Ass8ID      int           NOT NULL DEFAULT 0,
  PropID      varchar(50)   NOT NULL DEFAULT '',
  SaleTrait   varchar(50)   NOT NULL DEFAULT '',
  IsStop      int           NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT '',
  deleted     int           NOT NULL DEFAULT 0)
GO
CREATE INDEX ix_ptype_parid ON ptype (ParId)
GO
-- kp_RefreshPosPtypeSysCode asks whether an earlier goods has a bar code:
-- one range search of this index.
CREATE INDEX ix_ptype_barcode ON ptype (BarCode, typeId)
GO

-- Partners. UserType holds class bits: 1 supplier, 2 customer, 4 shop
-- (a store of the chain run by a partner), 8 franchisee, 16 agent,
-- 32 other, 64 own store. ARTotal is what the partner owes us, APTotal
-- what we owe the partner; the Ini columns hold them at the last year-end.
CREATE TABLE btype (
  typeId      varchar(50)   NOT NULL PRIMARY KEY,
  ParId       varchar(50)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  soncount    int           NOT NULL DEFAULT 0,
  sonnum      int           NOT NULL DEFAULT 0,
  usercode    varchar(50)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  UserType    int           NOT NULL DEFAULT 0,
  AreaTypeID  varchar(50)   NOT NULL DEFAULT '',
  Person      varchar(30)   NOT NULL DEFAULT '',
  Tel         varchar(50)   NOT NULL DEFAULT '',
  Address     varchar(100)  NOT NULL DEFAULT '',
  TaxNumber   varchar(30)   NOT NULL DEFAULT '',
  Bank        varchar(50)   NOT NULL DEFAULT '',
  BankNo      varchar(50)   NOT NULL DEFAULT '',
  Discount    numeric(18,4) NOT NULL DEFAULT 1,
  ARTotal     numeric(18,4) NOT NULL DEFAULT 0,
  APTotal     numeric(18,4) NOT NULL DEFAULT 0,
  IniARTotal  numeric(18,4) NOT NULL DEFAULT 0,
  IniAPTotal  numeric(18,4) NOT NULL DEFAULT 0,
  IsStop      int           NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT '',
  deleted     int           NOT NULL DEFAULT 0)
GO
CREATE INDEX ix_btype_parid ON btype (ParId)
GO

-- Warehouses. KType holds class bits: 1 stock (a store room), 2 own
-- store, 4 shop run by a partner (BtypeID), 8 goods on the way.
CREATE TABLE ktype (
  typeId   varchar(50)  NOT NULL PRIMARY KEY,
  ParId    varchar(50)  NOT NULL DEFAULT '00000',
  leveal   smallint     NOT NULL DEFAULT 1,
  soncount int          NOT NULL DEFAULT 0,
  sonnum   int          NOT NULL DEFAULT 0,
  usercode varchar(50)  NOT NULL DEFAULT '',
  FullName varchar(66)  NOT NULL DEFAULT '',
  Name     varchar(30)  NOT NULL DEFAULT '',
  KType    int          NOT NULL DEFAULT 1,
  BtypeID  varchar(50)  NOT NULL DEFAULT '',
  Person   varchar(30)  NOT NULL DEFAULT '',
  Tel      varchar(50)  NOT NULL DEFAULT '',
  Address  varchar(100) NOT NULL DEFAULT '',
  IsStop   int          NOT NULL DEFAULT 0,
  Comment  varchar(255) NOT NULL DEFAULT '',
  deleted  int          NOT NULL DEFAULT 0)
GO

-- Employees. ShopID is the warehouse (store) the employee works in;
-- IsManager marks those who may approve.
CREATE TABLE etype (
  typeId    varchar(50)  NOT NULL PRIMARY KEY,
  ParId     varchar(50)  NOT NULL DEFAULT '00000',
  leveal    smallint     NOT NULL DEFAULT 1,
  soncount  int          NOT NULL DEFAULT 0,
  sonnum    int          NOT NULL DEFAULT 0,
  usercode  varchar(50)  NOT NULL DEFAULT '',
  FullName  varchar(66)  NOT NULL DEFAULT '',
  Name      varchar(30)  NOT NULL DEFAULT '',
  DtypeID   varchar(50)  NOT NULL DEFAULT '',
  ShopID    varchar(50)  NOT NULL DEFAULT '',
  Tel       varchar(50)  NOT NULL DEFAULT '',
  IsManager int          NOT NULL DEFAULT 0,
  Comment   varchar(255) NOT NULL DEFAULT '',
  deleted   int          NOT NULL DEFAULT 0)
GO

-- The plain trees: departments, areas, sales counters (ztype), price
-- grades (jtype), settlement methods (mtype), goods properties (gptype).
CREATE TABLE dtype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO
CREATE TABLE areatype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO
CREATE TABLE ztype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO
CREATE TABLE jtype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO
CREATE TABLE mtype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO
CREATE TABLE gptype (
  typeId varchar(50) NOT NULL PRIMARY KEY, ParId varchar(50) NOT NULL DEFAULT '00000',
  leveal smallint NOT NULL DEFAULT 1, soncount int NOT NULL DEFAULT 0,
  sonnum int NOT NULL DEFAULT 0, usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '', Name varchar(30) NOT NULL DEFAULT '',
  Comment varchar(255) NOT NULL DEFAULT '', deleted int NOT NULL DEFAULT 0)
GO

-- Accounts. SubjectType is the account's class (the client's subject
-- classes 1 to 18); SysNo numbers the accounts the programs look up by a
-- fixed number (p_cw_getatypeid), 0 for the others.
CREATE TABLE atype (
  typeId      varchar(50)   NOT NULL PRIMARY KEY,
  ParId       varchar(50)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  soncount    int           NOT NULL DEFAULT 0,
  sonnum      int           NOT NULL DEFAULT 0,
  usercode    varchar(50)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  SubjectType int           NOT NULL DEFAULT 0,
  SysNo       int           NOT NULL DEFAULT 0,
  Total       numeric(18,4) NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT '',
  deleted     int           NOT NULL DEFAULT 0)
GO

-- Accounting dimensions kept under an account, and the cost objects that
-- an account's costs are carried to.
CREATE TABLE dwtype (
  typeId   varchar(50) NOT NULL PRIMARY KEY,
  AtypeID  varchar(50) NOT NULL DEFAULT '',
  usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '',
  deleted  int         NOT NULL DEFAULT 0)
GO
CREATE TABLE cbdx (
  typeId   varchar(50) NOT NULL PRIMARY KEY,
  AtypeID  varchar(50) NOT NULL DEFAULT '',
  usercode varchar(50) NOT NULL DEFAULT '',
  FullName varchar(66) NOT NULL DEFAULT '',
  deleted  int         NOT NULL DEFAULT 0)
GO

-- Voucher types. vchtype is the number the programs use; typeId places it
-- in the selection tree. NumberHead starts the voucher numbers; IfChoose
-- marks the types a user may pick in a selection.
CREATE TABLE vchtype (
  vchtype    int          NOT NULL PRIMARY KEY,
  typeId     varchar(50)  NOT NULL,
  ParId      varchar(50)  NOT NULL DEFAULT '00000',
  sonnum     int          NOT NULL DEFAULT 0,
  usercode   varchar(50)  NOT NULL DEFAULT '',
  FullName   varchar(66)  NOT NULL DEFAULT '',
  NumberHead varchar(10)  NOT NULL DEFAULT '',
  IfChoose   int          NOT NULL DEFAULT 1,
  deleted    int          NOT NULL DEFAULT 0)
GO

-- The last voucher number handed out per voucher type and date.
CREATE TABLE VchNumber (
  vchtype    int         NOT NULL,
  NumberDate varchar(10) NOT NULL,
  LastNo     int         NOT NULL DEFAULT 0,
  PRIMARY KEY (vchtype, NumberDate))
GO

-- Voucher summaries (memo texts) per voucher type; vchtype 0 serves all.
CREATE TABLE otype (
  typeId   varchar(50)  NOT NULL PRIMARY KEY,
  vchtype  int          NOT NULL DEFAULT 0,
  usercode varchar(50)  NOT NULL DEFAULT '',
  FullName varchar(100) NOT NULL DEFAULT '',
  deleted  int          NOT NULL DEFAULT 0)
GO

-- ------------------------------------------------- goods attributes

CREATE TABLE ColorGroup (
  ColorGroupID int         NOT NULL PRIMARY KEY,
  usercode     varchar(20) NOT NULL DEFAULT '',
  FullName     varchar(50) NOT NULL DEFAULT '',
  deleted      int         NOT NULL DEFAULT 0)
GO
CREATE TABLE ColorType (
  ColorID      int         NOT NULL PRIMARY KEY,
  ColorGroupID int         NOT NULL DEFAULT 0,
  usercode     varchar(20) NOT NULL DEFAULT '',
  FullName     varchar(50) NOT NULL DEFAULT '',
  RGB          int         NOT NULL DEFAULT 0,
  deleted      int         NOT NULL DEFAULT 0)
GO
CREATE TABLE SizeGroup (
  SizeGroupID int         NOT NULL PRIMARY KEY,
  usercode    varchar(20) NOT NULL DEFAULT '',
  FullName    varchar(50) NOT NULL DEFAULT '',
  deleted     int         NOT NULL DEFAULT 0)
GO
CREATE TABLE SizeType (
  SizeID      int         NOT NULL PRIMARY KEY,
  SizeGroupID int         NOT NULL DEFAULT 0,
  usercode    varchar(20) NOT NULL DEFAULT '',
  FullName    varchar(50) NOT NULL DEFAULT '',
  OrderNum    int         NOT NULL DEFAULT 0,
  deleted     int         NOT NULL DEFAULT 0)
GO

-- The other goods attributes, one list per AssType: 'PS' season, 'PC'
-- brand, 'PM' style, 'PY' material, 'PA5' to 'PA8' free attributes five to
-- eight, 'PMB' sales patterns, 'ZH' goods groups. ParId groups entries of
-- one list (0 at the top).
CREATE TABLE PtypeAssistant (
  ID       int         NOT NULL PRIMARY KEY,
  AssType  varchar(4)  NOT NULL,
  ParId    int         NOT NULL DEFAULT 0,
  usercode varchar(20) NOT NULL DEFAULT '',
  FullName varchar(50) NOT NULL DEFAULT '',
  OrderNum int         NOT NULL DEFAULT 0,
  deleted  int         NOT NULL DEFAULT 0)
GO
CREATE INDEX ix_ptypeassistant_type ON PtypeAssistant (AssType, ParId)
GO

-- Sales traits a bill line may carry (new goods, clearance, ...).
CREATE TABLE SaleTrait (
  ID       int         NOT NULL PRIMARY KEY,
  usercode varchar(20) NOT NULL DEFAULT '',
  FullName varchar(50) NOT NULL DEFAULT '',
  deleted  int         NOT NULL DEFAULT 0)
GO

-- The colours and sizes each goods comes in, with the bar code of each
-- combination (empty: the goods' own bar code applies).
CREATE TABLE PtypeColorSize (
  ptypeid varchar(50) NOT NULL,
  colorid int         NOT NULL,
  sizeid  int         NOT NULL,
  BarCode varchar(50) NOT NULL DEFAULT '',
  PRIMARY KEY (ptypeid, colorid, sizeid))
GO
-- kp_RefreshPosPtypeSysCode looks combinations up by bar code.
CREATE INDEX ix_ptypecolorsize_barcode ON PtypeColorSize (BarCode)
GO

-- Further bar codes of goods (several per goods, colour and size).
CREATE TABLE PtypeBarCode (
  BarCode varchar(50) NOT NULL PRIMARY KEY,
  ptypeid varchar(50) NOT NULL,
  colorid int         NOT NULL DEFAULT 0,
  sizeid  int         NOT NULL DEFAULT 0)
GO

-- Every bar code a till may scan, one row each; rebuilt by
-- kp_RefreshPosPtypeSysCode from ptype, PtypeColorSize and PtypeBarCode.
CREATE TABLE PosPtypeSysCode (
  SysCode varchar(50) NOT NULL PRIMARY KEY,
  ptypeid varchar(50) NOT NULL,
  colorid int         NOT NULL DEFAULT 0,
  sizeid  int         NOT NULL DEFAULT 0,
  Source  int         NOT NULL DEFAULT 0)
GO

-- --------------------------------------------------------------- prices

-- The price track: the last prices agreed with a partner for goods.
CREATE TABLE Price (
  ptypeId   varchar(50)   NOT NULL,
  btypeid   varchar(50)   NOT NULL,
  costprice numeric(18,4) NOT NULL DEFAULT 0,
  saleprice numeric(18,4) NOT NULL DEFAULT 0,
  discount  numeric(18,4) NOT NULL DEFAULT 1,
  LastDate  varchar(10)   NOT NULL DEFAULT '',
  PRIMARY KEY (ptypeId, btypeid))
GO

-- Retail prices of one store (warehouse) that differ from the goods' own.
CREATE TABLE ShopPrice (
  ptypeid     varchar(50)   NOT NULL,
  ktypeid     varchar(50)   NOT NULL,
  RetailPrice numeric(18,4) NOT NULL DEFAULT 0,
  VipPrice    numeric(18,4) NOT NULL DEFAULT 0,
  Discount    numeric(18,4) NOT NULL DEFAULT 1,
  PRIMARY KEY (ptypeid, ktypeid))
GO

-- ---------------------------------------------------------------- stock

-- Stock per warehouse, goods, colour and size (0 = none). total is the
-- stock's cost value, so total / qty is its average cost.
CREATE TABLE goodsstocks (
  ktypeid varchar(50)   NOT NULL,
  ptypeid varchar(50)   NOT NULL,
  colorid int           NOT NULL DEFAULT 0,
  sizeid  int           NOT NULL DEFAULT 0,
  qty     numeric(18,4) NOT NULL DEFAULT 0,
  total   numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (ktypeid, ptypeid, colorid, sizeid))
GO
CREATE INDEX ix_goodsstocks_ptype ON goodsstocks (ptypeid)
GO

-- Opening stock of a year, written by the year-end close.
CREATE TABLE IniGoodsStocks (
  StockYear int           NOT NULL,
  ktypeid   varchar(50)   NOT NULL,
  ptypeid   varchar(50)   NOT NULL,
  colorid   int           NOT NULL DEFAULT 0,
  sizeid    int           NOT NULL DEFAULT 0,
  qty       numeric(18,4) NOT NULL DEFAULT 0,
  total     numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (StockYear, ktypeid, ptypeid, colorid, sizeid))
GO

-- ------------------------------------------------------------ vouchers

-- The voucher index. PosVchcode links a voucher made from a till's bill to
-- its row of TillbaseSaleIndex. GatheringDate is the date a receivable is
-- due ('' when none is open).
CREATE TABLE dlyndx (
  VchCode       int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Date          varchar(10)   NOT NULL,
  Number        varchar(50)   NOT NULL DEFAULT '',
  VchType       int           NOT NULL,
  Summary       varchar(255)  NOT NULL DEFAULT '',
  Comment       varchar(255)  NOT NULL DEFAULT '',
  btypeid       varchar(50)   NOT NULL DEFAULT '',
  etypeid       varchar(50)   NOT NULL DEFAULT '',
  ktypeid       varchar(50)   NOT NULL DEFAULT '',
  ktypeid2      varchar(50)   NOT NULL DEFAULT '',
  InputNo       varchar(50)   NOT NULL DEFAULT '',
  IfCheck       int           NOT NULL DEFAULT 0,
  CheckE        varchar(50)   NOT NULL DEFAULT '',
  Total         numeric(18,4) NOT NULL DEFAULT 0,
  Draft         int           NOT NULL DEFAULT 0,
  RedWord       int           NOT NULL DEFAULT 0,
  Period        int           NOT NULL DEFAULT 0,
  GatheringDate varchar(10)   NOT NULL DEFAULT '',
  PosVchcode    int           NOT NULL DEFAULT 0,
  PosID         varchar(50)   NOT NULL DEFAULT '')
GO
CREATE INDEX ix_dlyndx_number ON dlyndx (Number)
GO

-- Goods lines of the vouchers that move stock.
CREATE TABLE dlysale (
  DlyOrder  int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  VchCode   int           NOT NULL,
  VchType   int           NOT NULL,
  Date      varchar(10)   NOT NULL,
  ktypeid   varchar(50)   NOT NULL,
  btypeid   varchar(50)   NOT NULL DEFAULT '',
  etypeid   varchar(50)   NOT NULL DEFAULT '',
  ptypeid   varchar(50)   NOT NULL,
  colorid   int           NOT NULL DEFAULT 0,
  sizeid    int           NOT NULL DEFAULT 0,
  qty       numeric(18,4) NOT NULL DEFAULT 0,
  price     numeric(18,4) NOT NULL DEFAULT 0,
  total     numeric(18,4) NOT NULL DEFAULT 0,
  costprice numeric(18,4) NOT NULL DEFAULT 0,
  costtotal numeric(18,4) NOT NULL DEFAULT 0,
  discount  numeric(18,4) NOT NULL DEFAULT 1,
  IsPresent int           NOT NULL DEFAULT 0)
GO
CREATE INDEX ix_dlysale_vchcode ON dlysale (VchCode)
GO

-- Bills as the tills upload them. The server's upload batch fills these two
-- tables; Kp_AuditPosBill turns a bill into a voucher and sets AuditFlag.
-- The batch reads @@identity right after its insert into TillbaseSaleIndex:
-- a trigger on it that inserts into another table with an identity would
-- hand the bill's lines a wrong bill number, so these tables have none.
CREATE TABLE TillbaseSaleIndex (
  Vchcode           int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  BillCode          varchar(50)   NULL,
  Btypeid           varchar(50)   NULL,
  Ktypeid           varchar(50)   NULL,
  Cashier           varchar(50)   NULL,
  SalesMan          varchar(50)   NULL,
  VipCardid         int           NULL,
  Total             numeric(18,4) NULL,
  BillDiscount      numeric(18,4) NULL,
  Efface            numeric(18,4) NULL,
  FinallyTotal      numeric(18,4) NULL,
  PosID             varchar(50)   NULL,
  SaleDate          varchar(20)   NULL,
  SaleTime          varchar(20)   NULL,
  Draft             int           NULL,
  DraftVchcode      int           NULL,
  CashSum           money         NULL,
  CreditSum         money         NULL,
  ReplaceCashSum    money         NULL,
  SaveAccountSum    money         NULL,
  ChangeSum         money         NULL,
  VipIntegral       numeric(18,6) NULL,
  BackGoodsVchCode  int           NULL,
  SGCXBillID        float         NULL,
  RetReplaceCashSum money         NULL,
  IsUpSend          int           NULL,
  UpLoadPosVchCode  int           NULL,
  AuditFlag         int           NOT NULL DEFAULT 0,
  AuditVchCode      int           NOT NULL DEFAULT 0,
  AuditMan          varchar(50)   NOT NULL DEFAULT '')
GO
CREATE INDEX ix_tillbasesaleindex_pos ON TillbaseSaleIndex (PosID, UpLoadPosVchCode)
GO

CREATE TABLE TillbaseSaleList (
  ID               int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  PosVchcode       int           NOT NULL,
  PtypeID          varchar(50)   NULL,
  ColorID          int           NULL,
  SizeID           int           NULL,
  Qty              numeric(18,4) NULL,
  RetailPrice      numeric(18,4) NULL,
  DisCount         numeric(18,4) NULL,
  DisCountRate     numeric(18,4) NULL,
  Price            numeric(18,4) NULL,
  [Sum]            numeric(18,4) NULL,
  IsPresent        int           NULL,
  CXBillID         varchar(50)   NULL,
  CXJFXS           numeric(18,4) NULL,
  IsUpSend         int           NULL,
  UpLoadPosVchCode int           NULL)
GO
CREATE INDEX ix_tillbasesalelist_vch ON TillbaseSaleList (PosVchcode)
GO

-- Counted stock as the clients upload it.
CREATE TABLE DlyChecked (
  ID            int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode       int           NOT NULL,
  KTypeID       varchar(50)   NOT NULL,
  PTypeID       varchar(50)   NOT NULL,
  CostMode      int           NOT NULL DEFAULT 0,
  BlockNo       varchar(50)   NOT NULL DEFAULT '',
  GoodsNO       int           NOT NULL DEFAULT 0,
  ProDate       varchar(20)   NOT NULL DEFAULT '',
  CheckedNumber numeric(18,4) NOT NULL DEFAULT 0,
  Tag           int           NOT NULL DEFAULT 0,
  colorid       int           NOT NULL DEFAULT 0,
  sizeid        int           NOT NULL DEFAULT 0,
  StockQty      numeric(18,4) NOT NULL DEFAULT 0,
  [date]        varchar(20)   NOT NULL DEFAULT '',
  retailprice   numeric(18,4) NOT NULL DEFAULT 0,
  total         numeric(18,4) NOT NULL DEFAULT 0,
  costprice     numeric(18,4) NOT NULL DEFAULT 0,
  OrderId       int           NOT NULL DEFAULT 0)
GO

-- ------------------------------------------------------------- members

CREATE TABLE VipCardTypes (
  CardTypeID  int           NOT NULL PRIMARY KEY,
  usercode    varchar(20)   NOT NULL DEFAULT '',
  TypeName    varchar(50)   NOT NULL DEFAULT '',
  Discount    numeric(18,4) NOT NULL DEFAULT 1,
  IntegralRate numeric(18,4) NOT NULL DEFAULT 1,
  UsePrice    int           NOT NULL DEFAULT 1,
  ValidMonths int           NOT NULL DEFAULT 12,
  Comment     varchar(255)  NOT NULL DEFAULT '',
  deleted     int           NOT NULL DEFAULT 0)
GO

-- Member cards; the column order is the one the card provider publishes.
CREATE TABLE VIPCards (
  CardID            int            IDENTITY(1,1) NOT NULL PRIMARY KEY,
  CardNo            varchar(18)    NOT NULL,
  HandOutDate       varchar(10)    NULL,
  ValidDate         varchar(10)    NULL,
  HandOutDept       varchar(25)    NULL,
  CardTypeID        int            NULL,
  CardState         smallint       NULL,
  HolderName        varchar(66)    NULL,
  HolderID          varchar(18)    NULL,
  HolderTel         varchar(66)    NULL,
  HolderAdd         varchar(66)    NULL,
  HolderPhoto       image          NULL,
  Birthday          varchar(10)    NULL,
  Holderwork        varchar(50)    NULL,
  Comment           varchar(255)   NULL,
  LastDate          varchar(10)    NULL,
  LastTotal         numeric(24,10) NULL,
  LastRate          int            NULL,
  LastDiscountTotal numeric(24,10) NULL,
  NowTotal          numeric(24,10) NULL,
  NowRate           int            NULL,
  NowDiscountTotal  numeric(24,10) NULL,
  BtypeID           varchar(25)    NULL,
  UsedCount         int            NULL,
  PeriodTotal       numeric(24,10) NULL)
GO
CREATE INDEX ix_vipcards_cardno ON VIPCards (CardNo)
GO
