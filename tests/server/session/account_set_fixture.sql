-- A small stand-in for the account set's database objects that the lookups
-- and the base-information selection call: their names and parameters, a
-- few rows, and selection procedures that answer one row naming themselves.

CREATE TABLE sysdata (name varchar(50) NOT NULL PRIMARY KEY, value varchar(255) NULL)
GO
INSERT INTO sysdata VALUES ('StoreName', N'一号店'), ('NullValue', NULL)
GO
CREATE TABLE vchtype (vchtype int NOT NULL PRIMARY KEY, NumberHead varchar(10) NULL)
GO
INSERT INTO vchtype VALUES (11, 'XS'), (12, NULL)
GO
CREATE TABLE ptype (typeId varchar(25) NOT NULL PRIMARY KEY, usercode varchar(26) NULL,
  fullname varchar(66) NULL, PrePrice1 decimal(18,4) NULL, PrePrice2 decimal(18,4) NULL,
  PrePrice3 decimal(18,4) NULL, PrePrice4 decimal(18,4) NULL, PrePrice5 decimal(18,4) NULL,
  PrePrice6 decimal(18,4) NULL, RecPrice decimal(18,4) NULL, DisRecPrice decimal(18,4) NULL)
GO
INSERT INTO ptype VALUES ('00001', 'T-01', N'绿茶', 1, 2, 3, 4, 5, 6, 7.5, 8.25),
  ('O''Neil', 'ON', N'quoted', 0, 0, 0, 0, 0, 0, 0, 0)
GO
CREATE TABLE Price (ptypeId varchar(25) NOT NULL, btypeid varchar(25) NOT NULL,
  costprice decimal(18,4) NULL, saleprice decimal(18,4) NULL, discount decimal(18,4) NULL)
GO
INSERT INTO Price VALUES ('00001', 'B01', 2.5, 4, 0.9)
GO
CREATE TABLE goodsstocks (ptypeid varchar(25) NOT NULL, ktypeid varchar(25) NOT NULL,
  qty decimal(18,4) NOT NULL, total decimal(18,4) NOT NULL)
GO
INSERT INTO goodsstocks VALUES ('00001', 'K01', 4, 10)
GO

CREATE PROCEDURE proc_CheckPassword @szOperatorID varchar(25), @szPassword varchar(50)
AS
  IF @szOperatorID = '00000' AND @szPassword = 'secret' RETURN 1
  RETURN 0
GO
CREATE PROCEDURE p_Test;1 @Total decimal(18,4) AS SELECT @Total AS total
GO
CREATE PROCEDURE GetSysValue;1 @szName varchar(50), @szReturn varchar(255) OUTPUT
AS
  SELECT @szReturn = value FROM sysdata WHERE name = @szName
GO
CREATE PROCEDURE SetSysValue;1 @szName varchar(50), @szValue varchar(255)
AS
  IF EXISTS (SELECT * FROM sysdata WHERE name = @szName)
    UPDATE sysdata SET value = @szValue WHERE name = @szName
  ELSE
    INSERT INTO sysdata VALUES (@szName, @szValue)
GO
CREATE PROCEDURE p_gbl_CheckSysCon;1 @nSysCon int, @bStat int OUTPUT
AS
  SET @bStat = CASE WHEN @nSysCon IN (1, 3) THEN 1 WHEN @nSysCon = 4 THEN 2 ELSE 0 END
GO
CREATE PROCEDURE p_gbl_GetAllButtonType;1 @Version int AS SELECT @Version AS version, 'button' AS kind
GO
CREATE PROCEDURE p_gbl_GetAllDataType;1 @Version int AS SELECT @Version AS version, 'datatype' AS kind
GO
CREATE PROCEDURE p_gbl_GetAllStrings;1 @Version int AS SELECT @Version AS version, 'string' AS kind
GO
CREATE PROCEDURE p_gbl_GetStringsByID;1 @Version int, @stringno int, @strings varchar(255) OUTPUT
AS
  IF @stringno > 0 SET @strings = 'S' + CAST(@Version AS varchar) + '-' + CAST(@stringno AS varchar)
  ELSE SET @strings = NULL
GO
CREATE PROCEDURE p_gbl_GetMessageByID;1 @Version int, @MessageNo int, @messages varchar(255) OUTPUT
AS
  SET @messages = N'消息' + CAST(@MessageNo AS varchar)
GO
CREATE PROCEDURE p_base_getfullnamebyid;1 @szPtypeid varchar(66) OUTPUT, @szBtypeid varchar(66) OUTPUT
AS
  IF @szPtypeid <> '' SELECT @szPtypeid = fullname FROM ptype WHERE typeId = @szPtypeid
  IF @szBtypeid <> '' SET @szBtypeid = 'partner ' + @szBtypeid
GO
CREATE PROCEDURE p_cw_getatypeid;1 @atypeidno int, @atypeid varchar(25) OUTPUT
AS
  SET @atypeid = '0000' + CAST(@atypeidno AS varchar)
GO
CREATE PROCEDURE F_GetVchNumber;1 @nWork int, @nVchType int, @szDate varchar(10),
  @szNumberIn varchar(50), @szNumber varchar(50) OUTPUT
AS
  SELECT @szNumber = NumberHead + '-' + @szDate + '-' + CAST(@nWork AS varchar) FROM vchtype
    WHERE vchtype = @nVchType
  IF @szNumberIn <> '' RETURN -1
  RETURN 0
GO
CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50), @Value varchar(1000) OUTPUT
AS
  SET @Value = @FormName + ':code,name'
GO
CREATE PROCEDURE F_GetBasicFullName;1 @szatypeid varchar(25), @szptypeid varchar(25),
  @szbtypeid varchar(25), @szetypeid varchar(25), @szktypeid varchar(25)
AS
  SELECT fullname FROM ptype WHERE typeId = @szptypeid
  RETURN @@ROWCOUNT
GO

CREATE PROCEDURE p_hh_GetBSAtypeTree;1 @subjecttype int, @szparid varchar(25)
AS SELECT 'p_hh_GetBSAtypeTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSBtypeTree;1 @usertype int, @szparid varchar(25), @bHaveTotal bit,
  @cmode char(1), @operatorid varchar(25)
AS SELECT 'p_hh_GetBSBtypeTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetAreaTypeTree;1 @szparid varchar(25), @OperatorID varchar(25)
AS SELECT 'p_base_GetAreaTypeTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSStockTree;1 @usertype int, @szparid varchar(25), @operatorid varchar(25)
AS SELECT 'p_hh_GetBSStockTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSEmployeeTree;1 @szparid varchar(25), @szHavingManager bit,
  @LimitShopId varchar(25)
AS SELECT 'p_hh_GetBSEmployeeTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetZeroTypeTree;1 @szparid varchar(25), @OperatorID varchar(25)
AS SELECT 'p_base_GetZeroTypeTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSDepartmentTree;1 @szparid varchar(25)
AS SELECT 'p_hh_GetBSDepartmentTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetJTypeTree;1 @szparid varchar(25), @OperatorID varchar(25)
AS SELECT 'p_base_GetJTypeTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetMTypeTree;1 @szparid varchar(25), @OperatorID varchar(25)
AS SELECT 'p_base_GetMTypeTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSVchtypeTree;1 @szparid varchar(25), @ifchoose int, @OperatorID varchar(25)
AS SELECT 'p_hh_GetBSVchtypeTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetOTypeTree;1 @nvchtype int
AS SELECT 'p_base_GetOTypeTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetGoodsPropTree;1 @szparid varchar(25), @OperatorID varchar(25)
AS SELECT 'p_base_GetGoodsPropTree' AS proc_name
GO
CREATE PROCEDURE p_base_GetDWTypeTree;1 @szatypeid varchar(25)
AS SELECT 'p_base_GetDWTypeTree' AS proc_name
GO
CREATE PROCEDURE P_SC_CBDX_TO_JXC;1 @szATypeId varchar(25)
AS SELECT 'P_SC_CBDX_TO_JXC' AS proc_name
GO
CREATE PROCEDURE F_B_GetPtypeAssistant;1 @cMode varchar(3), @Szid int, @ktypeid varchar(25) = '',
  @ptypeid varchar(25) = '', @commtype int = 0, @bHaveQty bit = 0
AS SELECT 'F_B_GetPtypeAssistant' AS proc_name
GO
CREATE PROCEDURE F_B_GetPtypeAssistant1;1 @name varchar(50), @sizegroupid int
AS SELECT 'F_B_GetPtypeAssistant1' AS proc_name
GO
CREATE PROCEDURE F_V_GetVipType;1 @Orderid int, @filter varchar(100)
AS SELECT 'F_V_GetVipType' AS proc_name
GO
CREATE PROCEDURE p_hh_GetPdKtypeList;1 @cMode int, @PdKtype varchar(50)
AS SELECT 'p_hh_GetPdKtypeList' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSBtypeList;1 @custom1 int, @custom2 varchar(50), @OperatorID varchar(25)
AS SELECT 'p_hh_GetBSBtypeList' AS proc_name
GO
CREATE PROCEDURE getSaletrait_A;1 @Fullname varchar(50)
AS SELECT 'getSaletrait_A' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSGoodsList;1 @custom1 varchar(50), @custom2 int, @custom3 int,
  @szKtypeid varchar(25), @Operatorid varchar(25)
AS SELECT 'p_hh_GetBSGoodsList' AS proc_name
GO
CREATE PROCEDURE p_base_GetFactGoodsTree;1 @szparid varchar(25), @szKTypeID varchar(25),
  @OperatorID varchar(25), @bHaveQty bit
AS SELECT 'p_base_GetFactGoodsTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSCommGoodsTree;1 @szparid varchar(25), @szBTypeID varchar(25),
  @CommType int, @OperatorID varchar(25), @bHaveQty bit, @bDisplayStop int
AS SELECT 'p_hh_GetBSCommGoodsTree' AS proc_name
GO
CREATE PROCEDURE p_hh_GetBSGoodsTree;1 @szparid varchar(25), @szKTypeID varchar(25),
  @bHaveQty bit, @OperatorID varchar(25), @bDisplayStop int
AS SELECT 'p_hh_GetBSGoodsTree' AS proc_name
GO
